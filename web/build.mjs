// Bundles the dashboard's front end and writes it as one C++ source that implements FindWebAsset
// (src/headless/web/WebAssets.h), so the logger serves it from memory: the box needs no network and no
// files beside the program.
//
//   node web/build.mjs --modules DIR/node_modules --out WebAssets.cpp [--dist DIR]
//
// --modules: where `npm ci` put the locked packages (in the build folder: the source tree stays clean).
// --dist:    also write the built files there, for looking at them or measuring them.
//
// Asset names under /assets/ carry a hash of their content, so the server can let browsers keep them
// for good; index.html, which names them, is the one file that must be asked for again on each load.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync, constants as zlibConstants } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
    const args = {};
    for (let i = 0; i < argv.length; i += 2) {
        const name = argv[i];
        const value = argv[i + 1];
        if (!['--modules', '--out', '--dist'].includes(name) || value === undefined)
            throw new Error(`usage: node build.mjs --modules DIR --out FILE.cpp [--dist DIR] (got ${name})`);
        args[name.slice(2)] = resolve(value);
    }
    if (!args.modules || !args.out)
        throw new Error('usage: node build.mjs --modules DIR --out FILE.cpp [--dist DIR]');
    return args;
}

const args = parseArgs(process.argv.slice(2));
// esbuild comes from the build folder's install, as do the packages the bundle imports.
const esbuild = createRequire(join(args.modules, 'esbuild', 'package.json'))('esbuild');

const shortHash = (bytes) => createHash('sha256').update(bytes).digest('hex').slice(0, 16);

const result = await esbuild.build({
    entryPoints: [join(here, 'src', 'main.js')],
    bundle: true,
    format: 'esm',
    target: 'es2020',
    minify: true,
    legalComments: 'none',
    write: false,
    outdir: '/assets',
    // Named by a hash of their content below: esbuild's own hash also covers the packages' paths, which
    // differ from one build folder to the next although the bundle does not.
    entryNames: '[name]',
    nodePaths: [args.modules],
    logLevel: 'warning',
    absWorkingDir: here,
});

const assets = []; // {path, contentType, body: Buffer}
const types = { '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml' };
for (const file of result.outputFiles) {
    const ext = file.path.slice(file.path.lastIndexOf('.'));
    if (!types[ext])
        throw new Error(`no content type for ${file.path}`);
    const body = Buffer.from(file.contents);
    const name = file.path.slice(file.path.lastIndexOf('/') + 1, -ext.length);
    assets.push({ path: `/assets/${name}-${shortHash(body)}${ext}`, contentType: types[ext], body });
}
const script = assets.find((a) => a.path.endsWith('.js'));
const style = assets.find((a) => a.path.endsWith('.css'));
if (!script || !style)
    throw new Error('the bundle has no script or no style sheet');

const iconBody = readFileSync(join(here, 'src', 'icon.svg'));
const icon = { path: `/assets/icon-${shortHash(iconBody)}.svg`, contentType: types['.svg'], body: iconBody };
assets.push(icon);

// No inline script or style anywhere: the server's Content-Security-Policy allows only files of its own.
const index = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>Ambrevo</title>
<link rel="icon" href="${icon.path}" type="image/svg+xml">
<link rel="stylesheet" href="${style.path}">
<script type="module" src="${script.path}"></script>
</head>
<body>
<div id="app"><noscript>The Ambrevo dashboard needs JavaScript.</noscript></div>
</body>
</html>
`;
assets.unshift({ path: '/index.html', contentType: 'text/html; charset=utf-8', body: Buffer.from(index) });

for (const a of assets) {
    const gz = gzipSync(a.body, { level: 9 });
    // A fixed header: gzip stamps no time and names the system, which makes builds differ otherwise.
    gz[4] = gz[5] = gz[6] = gz[7] = 0;
    gz[9] = 3;
    a.gzip = gz.length < a.body.length ? gz : Buffer.alloc(0);
    a.etag = `"${shortHash(a.body)}"`;
}

if (args.dist) {
    // Only this build's files: earlier ones would be taken for part of it.
    rmSync(join(args.dist, 'assets'), { recursive: true, force: true });
    mkdirSync(join(args.dist, 'assets'), { recursive: true });
    for (const a of assets) {
        writeFileSync(join(args.dist, a.path), a.body);
        if (a.gzip.length)
            writeFileSync(join(args.dist, a.path + '.gz'), a.gzip);
    }
}

// A C++ string literal: printable ASCII as it is, everything else as a three-digit octal escape (never
// a hex escape, which would swallow the hex digits after it).
function literal(bytes) {
    const lines = [];
    let line = '';
    for (const b of bytes) {
        if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f)
            line += String.fromCharCode(b);
        else
            line += '\\' + b.toString(8).padStart(3, '0');
        if (line.length >= 160) {
            lines.push(`"${line}"`);
            line = '';
        }
    }
    if (line.length || !lines.length)
        lines.push(`"${line}"`);
    return lines.join('\n    ');
}

let cpp = `// Generated by web/build.mjs from web/src: do not edit.
#include "headless/web/WebAssets.h"

#include <array>

// The assets are string literals longer than the 65,536 characters the standard asks every compiler to
// take; GCC and clang take them whole.
#pragma GCC diagnostic ignored "-Woverlength-strings"

namespace ambrevo::web {

namespace {

`;
assets.forEach((a, i) => {
    cpp += `// ${a.path}\nconstexpr char kBody${i}[] =\n    ${literal(a.body)};\n`;
    cpp += `constexpr char kGzip${i}[] =\n    ${literal(a.gzip)};\n\n`;
});
cpp += `constexpr std::array<WebAsset, ${assets.length}> kAssets = {{\n`;
assets.forEach((a, i) => {
    cpp += `    {"${a.path}", "${a.contentType}", {kBody${i}, sizeof kBody${i} - 1}, {kGzip${i}, sizeof kGzip${i} - 1}, ${JSON.stringify(a.etag)}},\n`;
});
cpp += `}};

} // namespace

const WebAsset* FindWebAsset(std::string_view path) {
    if (path == "/")
        path = "/index.html";
    for (const WebAsset& asset : kAssets)
        if (asset.path == path)
            return &asset;
    return nullptr;
}

} // namespace ambrevo::web
`;

// Written beside the target and renamed over it, so an interrupted build never leaves half a file that
// the next build would take as current.
mkdirSync(dirname(args.out), { recursive: true });
writeFileSync(args.out + '.tmp', cpp);
renameSync(args.out + '.tmp', args.out);

const sizes = assets.map((a) => `${a.path} ${a.body.length} B (gzip ${a.gzip.length || a.body.length} B)`);
console.log(`web assets: ${sizes.join(', ')}`);
