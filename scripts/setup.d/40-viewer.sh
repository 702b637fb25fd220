# The receipt viewer's image: libpng writes it, FreeType reads the fonts, and its glyphs come
# from Terminus (12x24 bitmaps) with Unifont for what Terminus lacks.
need_packages libpng-dev libfreetype-dev fonts-terminus-otb xfonts-unifont

# The pinned npm data the code tables and families are generated from, installed into the build
# tree (build/table-data, never globally) for the test that regenerates the tables and compares
# them with the sources. Installed again only when the lock file changed.
# A node and npm already on the machine (from any source) serve; else Debian's are installed.
if { command -v node && command -v npm; } >/dev/null || need_packages nodejs npm; then
    if ! cmp -s tools/receipt_view/data/package-lock.json build/table-data/package-lock.json ||
        [ ! -d build/table-data/node_modules ]; then
        mkdir -p build/table-data
        chmod 0700 build/table-data
        cp tools/receipt_view/data/package.json tools/receipt_view/data/package-lock.json build/table-data/
        (cd build/table-data && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error) ||
            echo "the table data could not be installed: the test that regenerates the tables will skip" >&2
    fi
else
    echo "node and npm are missing: the test that regenerates the tables will skip" >&2
fi
