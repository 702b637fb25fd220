# The receipt viewer's image: libpng writes it, FreeType reads the fonts, and its glyphs come
# from Terminus (12x24 bitmaps) with Unifont for what Terminus lacks.
need_packages libpng-dev libfreetype-dev fonts-terminus-otb xfonts-unifont
