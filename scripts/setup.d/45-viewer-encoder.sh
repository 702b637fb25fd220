# The viewer's receipts from a till's own encoder: node runs the pinned encoder package,
# installed into the build tree (build/npm), from which the viewer's tests make their receipts.
need_packages nodejs
command -v npm >/dev/null 2>&1 || need_packages npm
if [ ! -f build/npm/node_modules/@point-of-sale/receipt-printer-encoder/package.json ] ||
    ! grep -q '"version": "4.0.1"' build/npm/node_modules/@point-of-sale/receipt-printer-encoder/package.json; then
    mkdir -p build/npm
    npm install --prefix build/npm --no-audit --no-fund --no-save --loglevel=error \
        @point-of-sale/receipt-printer-encoder@4.0.1 >/dev/null
fi
