#!/usr/bin/env node
// Writes the receipt viewer's code tables and printer families as C++ source from the pinned
// npm data in tools/receipt_view/data (package.json, package-lock.json), so that no table and
// no selection number is typed by hand and no build needs the network:
//   node generate_tables.js NODE_MODULES OUTDIR
// NODE_MODULES holds the pinned packages (npm ci in a copy of tools/receipt_view/data);
// OUTDIR receives code_tables_data.cpp and families_data.cpp.
// The characters come from the code-page package; the families' numbering is read as data
// from the printer package's source text (its two tables of numbers and models), never run.
// The iconv program of this machine gives each table's standard codec, against which the
// deliberate differences are listed in the table's entry.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const childProcess = require('child_process');

const CODEPAGE_PACKAGE = '@point-of-sale/codepage-encoder';
const PRINTER_PACKAGE = '@point-of-sale/receipt-printer-encoder';
const COMMON_FAMILY = 'epson';
const LINE_MODE_LANGUAGE = 'star-prnt';

function fail(message) {
    process.stderr.write('generate_tables.js: ' + message + '\n');
    process.exit(1);
}

if (process.argv.length !== 4) fail('usage: node generate_tables.js NODE_MODULES OUTDIR');
const modules = path.resolve(process.argv[2]);
const outDir = path.resolve(process.argv[3]);
const dataDir = path.join(__dirname, 'data');

// The provenance of each package: the version pinned in the lock file, its integrity hash, and
// a check that the installed package is that version.
const lock = JSON.parse(fs.readFileSync(path.join(dataDir, 'package-lock.json'), 'utf8'));
function provenance(name) {
    const entry = lock.packages && lock.packages['node_modules/' + name];
    if (!entry || !entry.integrity) fail('the lock file does not pin ' + name);
    const installed = JSON.parse(fs.readFileSync(path.join(modules, name, 'package.json'), 'utf8'));
    if (installed.version !== entry.version)
        fail(name + ' ' + installed.version + ' is installed, the lock file pins ' + entry.version);
    return {name, version: entry.version, integrity: entry.integrity, license: installed.license};
}
const codepageSource = provenance(CODEPAGE_PACKAGE);
const printerSource = provenance(PRINTER_PACKAGE);

const Codepages = require(path.join(modules, CODEPAGE_PACKAGE));

// Reads an object literal `const NAME = {...};` out of the printer package's source as data: it
// is evaluated alone in an empty context, so none of the package's code runs.
const printerText = fs.readFileSync(path.join(modules, PRINTER_PACKAGE, 'dist', 'receipt-printer-encoder.cjs'), 'utf8');
function literal(name) {
    const start = printerText.indexOf('const ' + name + ' = {');
    if (start < 0) fail('no ' + name + ' in ' + PRINTER_PACKAGE);
    const open = printerText.indexOf('{', start);
    let depth = 0;
    for (let at = open; at < printerText.length; ++at) {
        if (printerText[at] === '{') ++depth;
        else if (printerText[at] === '}' && --depth === 0)
            return vm.runInNewContext('(' + printerText.slice(open, at + 1) + ')', Object.create(null));
    }
    return fail('the ' + name + ' of ' + PRINTER_PACKAGE + ' does not end');
}
const mappings = literal('codepageMappings');
const printers = literal('printerDefinitions');
// The aliases the package makes after the literal: the same numbering under another name.
for (const match of printerText.matchAll(/^codepageMappings((?:\['[^']+'\])+) = codepageMappings((?:\['[^']+'\])+);$/gm)) {
    const keys = (text) => [...text.matchAll(/'([^']+)'/g)].map((m) => m[1]);
    const to = keys(match[1]);
    const from = keys(match[2]).reduce((object, key) => object[key], mappings);
    if (to.length === 1) mappings[to[0]] = from;
    else mappings[to[0]][to[1]] = from;
}

// The families: each numbering of the ESC/POS printers, then the line-mode command set's (one
// numbering shared by its languages).
const families = [];
for (const name of Object.keys(mappings['esc-pos']))
    families.push({name, languages: ['esc-pos'], lineMode: false, numbers: mappings['esc-pos'][name]});
const lineLanguages = Object.keys(mappings).filter((l) => l !== 'esc-pos' && mappings[l] === mappings[LINE_MODE_LANGUAGE]);
for (const name of Object.keys(mappings[LINE_MODE_LANGUAGE]))
    families.push({name: LINE_MODE_LANGUAGE, languages: lineLanguages, lineMode: true, numbers: mappings[LINE_MODE_LANGUAGE][name],
                   mapping: name});
for (const family of families) {
    const mapping = family.mapping || family.name;
    const models = Object.values(printers)
        .filter((p) => family.languages.includes(p.capabilities.language) && p.capabilities.codepages === mapping)
        .map((p) => (p.vendor ? p.vendor + ' ' : '') + p.model);
    family.models = models.slice(0, 4).join(', ');
}
if (!families.some((f) => f.name === COMMON_FAMILY)) fail('no family ' + COMMON_FAMILY + ' in the data');

// The tables: every table some family numbers, in the order of the code-page package.
const reachable = new Set();
for (const family of families) for (const name of family.numbers) if (name) reachable.add(name);
const tableNames = Codepages.getEncodings().filter((name) => reachable.has(name));
for (const name of reachable) if (!tableNames.includes(name)) fail('a family numbers ' + name + ', which has no characters in the data');
const leftOut = Codepages.getEncodings().filter((name) => !reachable.has(name));

// The standard codec of a table's name in iconv, when the machine's iconv has one.
const iconvNames = new Set(childProcess.execFileSync('iconv', ['-l'], {encoding: 'utf8'}).split(/[\s,]+/).map((n) => n.replace(/\/+$/, '')));
function standardCodec(name) {
    const base = name.replace(/^epson\//, '').replace(/^star\/(cp874)$/, '$1');
    let candidates = [];
    let m;
    // The data's own descriptions name these: Bulgarian MIK, Hungarian CWI-2.
    if (base === 'cp3021') candidates = ['MIK'];
    else if (base === 'cp3845') candidates = ['CWI'];
    else if ((m = /^cp(\d+)$/.exec(base))) candidates = ['IBM' + m[1], 'CP' + m[1]];
    else if ((m = /^windows(\d+)$/.exec(base))) candidates = ['CP' + m[1]];
    else if ((m = /^iso8859-(\d+)$/.exec(base))) candidates = ['ISO-8859-' + m[1]];
    else if (base === 'katakana') candidates = ['SHIFT_JIS'];
    else if (base === 'rk1048' || base === 'viscii') candidates = [base.toUpperCase()];
    return candidates.find((c) => iconvNames.has(c)) || '';
}

// The characters iconv's codec gives for 0x00 to 0xFF: null where it has none. One run of iconv
// per codec: each code is followed by a line feed and -c drops a code the codec leaves
// undefined, so an empty line marks it. SHIFT_JIS stands for JIS X 0201: ASCII below 0x80,
// half-width katakana at 0xA1 to 0xDF, nothing else.
function standardChars(codec) {
    const input = [];
    for (let code = 0; code < 256; ++code) if (code !== 0x0A) input.push(code, 0x0A);
    const out = childProcess.execFileSync('iconv', ['-c', '-f', codec, '-t', 'UTF-32BE'], {input: Buffer.from(input), stdio: ['pipe', 'pipe', 'ignore']});
    const lines = [[]];
    for (let at = 0; at + 4 <= out.length; at += 4) {
        const c = out.readUInt32BE(at);
        if (c === 0x0A) lines.push([]);
        else lines[lines.length - 1].push(c);
    }
    if (lines.length !== 256) fail('iconv ' + codec + ' gave ' + (lines.length - 1) + ' lines for 255 codes');
    const chars = [];
    for (let code = 0, line = 0; code < 256; ++code) {
        let result = null;
        if (code === 0x0A) result = 0x0A;
        else {
            const got = lines[line++];
            if (got.length > 1) fail('iconv ' + codec + ' gives several characters for code ' + code);
            if (got.length === 1) result = got[0];
        }
        if (codec === 'SHIFT_JIS' && code < 0x80) result = code;
        if (codec === 'SHIFT_JIS' && code >= 0x80 && (code < 0xA1 || code > 0xDF)) result = null;
        chars.push(result);
    }
    return chars;
}

// What the printer prints for a code, from the data: null for a control or a code the table
// leaves undefined.
function printed(value) {
    if (value === null || value === undefined || value === 0xFFFD) return null;
    if (value < 0x20 || (value >= 0x7F && value < 0xA0)) return null;
    return value;
}

const tables = [];
for (const name of tableNames) {
    const encoding = Codepages.getEncoding(name);
    const own = Codepages.getCodepoints(name, false);
    const data = Codepages.getCodepoints(name, true).map(printed);
    const codec = standardCodec(name);
    const standard = codec ? standardChars(codec) : null;
    const chars = data.slice();
    // A code whose character the table only inherits from the table it extends, where the
    // standard codec of its own name has none, is left empty: the data describes such a
    // table as a patch over its base, and the base shows through where the patch is silent
    // (Ò amid the Greek capitals of ISO 8859-7).
    const corrected = [];
    if (standard) {
        for (let code = 0xA0; code < 256; ++code) {
            if (data[code] !== null && (own[code] === null || own[code] === undefined) && standard[code] === null) {
                chars[code] = null;
                corrected.push(code);
            }
        }
    }
    // 0x7F is left out: the standard has the control DEL there, the PC tables print a house.
    const differences = [];
    if (standard)
        for (let code = 0x20; code < 256; ++code)
            if (code !== 0x7F && chars[code] !== printed(standard[code])) differences.push([code, chars[code], printed(standard[code])]);
    tables.push({name, encoding, chars, codec, differences, corrected});
}

// The names a table is also found by: the viewer's earlier labels and the usual spellings.
function aliases(name) {
    const out = [];
    let m;
    if ((m = /^cp(\d+)$/.exec(name))) out.push('pc' + m[1], 'ibm' + m[1], m[1]);
    else if ((m = /^windows(\d+)$/.exec(name))) out.push('wpc' + m[1], 'cp' + m[1], 'windows-' + m[1], m[1]);
    else if ((m = /^iso8859-(\d+)$/.exec(name))) out.push('iso-8859-' + m[1], 'iso8859' + m[1]);
    else if (name === 'epson/katakana') out.push('katakana');
    else if (name === 'epson/iso8859-2') out.push('iso8859-2', 'iso-8859-2');
    else if (name === 'rk1048') out.push('kz1048');
    return out;
}

function cString(text) {
    return '"' + String(text).replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n') + '"';
}
function charName(c) {
    return c === null ? '0' : '0x' + c.toString(16).toUpperCase();
}
function identifier(name) {
    return 'k' + name.replace(/[^A-Za-z0-9]/g, '_');
}

const header = (what) =>
    '// clang-format off\n' +
    '// Made by tools/receipt_view/generate_tables.js from ' + what + ': do not edit.\n' +
    '// ' + codepageSource.name + ' ' + codepageSource.version + ' (' + codepageSource.license + ') ' + codepageSource.integrity + '\n' +
    '// ' + printerSource.name + ' ' + printerSource.version + ' (' + printerSource.license + ') ' + printerSource.integrity + '\n';

const common = families.find((f) => f.name === COMMON_FAMILY);
let tablesSource = header('the pinned code-page data') + '#include "receipt.h"\n\nnamespace {\n\n';
let entries = '';
for (const table of tables) {
    const id = identifier(table.name);
    let body = '';
    for (let code = 0x20; code < 256; ++code) body += charName(table.chars[code]) + ',' + ((code % 8 === 7) ? '\n' : ' ');
    tablesSource += '// ' + table.name + ': the characters of 0x20 to 0xFF; 0 where it prints none.\n';
    tablesSource += 'const char32_t ' + id + '[224] = {\n' + body + '};\n';
    if (table.differences.length) {
        tablesSource += 'const CodeDifference ' + id + '_differences[] = {\n';
        for (const [code, here, there] of table.differences) tablesSource += '{' + code + ', ' + charName(here) + ', ' + charName(there) + '},\n';
        tablesSource += '};\n';
    }
    tablesSource += '\n';
    const number = common.numbers.indexOf(table.name);
    let description = table.encoding.name.replace('Charcter', 'Character');
    const note = table.corrected.length
        ? 'left empty as ' + table.codec + ' has them: ' + table.corrected.join(', ') + ' (the data only inherits them from ' + table.encoding.extends + ')'
        : '';
    entries += '{' + [cString(table.name), number, cString(description), cString(table.codec), id, table.chars[0x7F] === 0x2302 ? 'true' : 'false',
                      cString(aliases(table.name).join(',')), cString((table.encoding.languages || []).join(',')),
                      table.differences.length ? id + '_differences' : 'nullptr', table.differences.length, cString(note),
                      cString(Codepages.getTestStrings(table.name).map((t) => t.string).join('\n'))].join(', ') + '},\n';
}
tablesSource += '}  // namespace\n\nconst CodeTable kCodeTables[] = {\n' + entries + '};\n';
tablesSource += 'const int kCodeTableCount = sizeof kCodeTables / sizeof kCodeTables[0];\n';
tablesSource += 'const char* const kCodeTablesLeftOut = ' + cString(leftOut.join(', ')) + ';\n';
tablesSource += 'const char* const kCodeTablesSource = ' + cString(codepageSource.name + ' ' + codepageSource.version) + ';\n';

let familiesSource = header('the pinned printer data') + '#include "families_data.h"\n\nnamespace {\n\n';
let familyEntries = '';
families.forEach((family, index) => {
    const numbers = Array.from(family.numbers, (name) => (name ? tableNames.indexOf(name) : -1));
    familiesSource += '// ' + family.name + ': the table each number selects, as an index of kCodeTables; -1 for none.\n';
    familiesSource += 'const short kNumbers' + index + '[] = {' + numbers.join(', ') + '};\n';
    familyEntries += '{{' + [cString(family.name), cString(family.models), family.lineMode].join(', ') + '}, kNumbers' + index + ', ' + numbers.length + '},\n';
});
familiesSource += '\n}  // namespace\n\nconst FamilyData kFamilyData[] = {\n' + familyEntries + '};\n';
familiesSource += 'const int kFamilyDataCount = sizeof kFamilyData / sizeof kFamilyData[0];\n';
familiesSource += 'const int kFamilyCommonIndex = ' + families.indexOf(common) + ';\n';
familiesSource += 'const char* const kFamiliesSource = ' + cString(printerSource.name + ' ' + printerSource.version) + ';\n';

fs.mkdirSync(outDir, {recursive: true});
fs.writeFileSync(path.join(outDir, 'code_tables_data.cpp'), tablesSource);
fs.writeFileSync(path.join(outDir, 'families_data.cpp'), familiesSource);
