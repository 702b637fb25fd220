// Makes the viewer's till receipts with a till's own ESC/POS encoder: node make_receipts.mjs
// ENCODER_MODULE OUT_DIR writes one .bin file per receipt into OUT_DIR. The bytes are also kept
// beside this script, so the tests of the bytes need no node; the test that runs this script
// compares what it makes with them.
import { pathToFileURL } from 'node:url';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [modulePath, outDir] = process.argv.slice(2);
const { default: Encoder } = await import(pathToFileURL(modulePath).href);

// A black-and-white test image of w×h dots: a frame one dot wide and a filled square in the middle.
function picture(w, h) {
    const data = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y++) {
        for (let x = 0; x < w; x++) {
            const frame = x === 0 || y === 0 || x === w - 1 || y === h - 1;
            const square = x >= w / 4 && x < (3 * w) / 4 && y >= h / 4 && y < (3 * h) / 4;
            const v = frame || square ? 0 : 255;
            data.set([v, v, v, 255], (y * w + x) * 4);
        }
    }
    return { data, width: w, height: h };
}

const receipts = {
    // The receipt a shop's till prints: header, items, total, barcode, QR code, drawer, cut.
    till: (e) =>
        e.initialize()
            .codepage('cp858')
            .align('center').bold(true).size(2, 2).line('CAFÉ 42').size(1, 1).bold(false)
            .line('Main Street 1')
            .align('left')
            .rule()
            .table(
                [
                    { width: 30, align: 'left' },
                    { width: 12, align: 'right' },
                ],
                [
                    ['Espresso', '€ 2,50'],
                    ['Croissant', '€ 3,10'],
                ],
            )
            .rule({ style: 'double' })
            .underline(true).line('Total € 5,60').underline(false)
            .invert(true).line('Paid by card').invert(false)
            .newline()
            .align('center')
            .barcode('4006381333931', 'ean13', 60)
            .qrcode('https://example.org/r/42')
            .pulse()
            .cut('partial'),
    // Every 1D symbology the encoder knows, with the data each takes.
    barcodes: (e) =>
        e.initialize()
            .barcode('01234567890', 'upca', 50)
            .barcode('0123456', 'upce', 50)
            .barcode('4006381333931', 'ean13', 50)
            .barcode('9638507', 'ean8', 50)
            .barcode('CODE39', 'code39', 50)
            .barcode('12345678', 'itf', 50)
            .barcode('A40156B', 'codabar', 50)
            .barcode('CODE93', 'code93', 50)
            .barcode('Receipt-128', 'code128', 50)
            .cut(),
    // Fonts, sizes, styles, line spacing, images and the 2D symbols beside QR.
    styles: (e) =>
        e.initialize()
            .font('B').line('Font B').font('A')
            .width(3).line('W3').width(1)
            .height(4).line('H4').height(1)
            .italic(true).line('italic').italic(false)
            .bold(true).underline(2).line('bold under 2').underline(false).bold(false)
            .lineSpacing('none').line('no spacing').lineSpacing('default')
            .align('right').line('right')
            .align('left')
            .image(picture(64, 48), 64, 48, 'threshold')
            .qrcode('M2 Q', { model: 2, size: 4, errorlevel: 'q' })
            .pdf417('PDF417 data 123', { width: 3, height: 3, columns: 4, errorlevel: 2 })
            .box({ width: 20, align: 'center' }, 'in a box')
            .cut(),
    // Raster images (GS v 0) as the encoder makes them in raster mode.
    raster: (e) => e.initialize().image(picture(96, 40), 96, 40, 'threshold').cut(),
};

for (const [name, build] of Object.entries(receipts)) {
    const options = { language: 'esc-pos', columns: 42 };
    if (name === 'raster') options.imageMode = 'raster';
    const bytes = build(new Encoder(options)).encode();
    writeFileSync(join(outDir, `${name}.bin`), bytes);
}
