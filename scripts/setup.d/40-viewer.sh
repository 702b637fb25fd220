# The receipt viewer's image: libpng writes it, FreeType reads the fonts, and its glyphs come
# from Terminus (12x24 bitmaps) with Unifont for what Terminus lacks. Barcodes and 2D symbols
# are drawn by libzint; the tests read them back with zbarimg (zbar-tools).
need_packages libpng-dev libfreetype-dev fonts-terminus-otb xfonts-unifont libzint-dev zbar-tools
