#!/usr/bin/env node
// Builds the browser page into OUT: index.html (revalidated by the service) naming
// assets/<name>-<hash>.{js,css,wasm} (kept for good: the page's script, the worker holding the
// core, the core's wasm and the styles), sw.js, manifest.webmanifest and the icons,
// each text file and the wasm with .gz and .br beside it for the service to send compressed.
// Usage: node build.mjs OUT CORE_DIR, CORE_DIR holding core.js and core.wasm (web/core/build.sh).
import {createHash} from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {brotliCompressSync, constants, gzipSync} from 'node:zlib';

import * as esbuild from 'esbuild';

import {readPng, resize, writePng} from './icons.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.dirname(here);
const page = path.join(here, 'page');
const [outArg, coreArg] = process.argv.slice(2);
if (!outArg || !coreArg) {
  console.error('usage: node build.mjs OUT CORE_DIR');
  process.exit(2);
}
const out = path.resolve(outArg);
const coreDir = path.resolve(coreArg);

const hashOf = (bytes) => createHash('sha256').update(bytes).digest('hex').slice(0, 10);

// OUT is the page's own folder: what an earlier build left is removed.
fs.rmSync(out, {recursive: true, force: true});
fs.mkdirSync(path.join(out, 'assets'), {recursive: true});
fs.mkdirSync(path.join(out, 'icons'), {recursive: true});

const written = new Map();  // name under OUT -> bytes
function write(name, bytes) {
  fs.writeFileSync(path.join(out, name), bytes);
  written.set(name, Buffer.from(bytes));
}
function asset(base, extension, bytes) {
  const name = `assets/${base}-${hashOf(bytes)}.${extension}`;
  write(name, bytes);
  return name;
}

const wasmName = asset('core', 'wasm', fs.readFileSync(path.join(coreDir, 'core.wasm')));

const scriptOptions = {
  bundle: true,
  write: false,
  format: 'esm',
  platform: 'browser',
  target: ['chrome100', 'firefox100', 'safari15.4'],
  minify: true,
  legalComments: 'none',
  logLevel: 'warning',
};
// The worker holds the core; the wasm's name is taken beside the worker's own script.
const workerBundle = await esbuild.build({
  ...scriptOptions,
  entryPoints: [path.join(page, 'src', 'worker.ts')],
  alias: {'pk10-core': path.join(coreDir, 'core.js')},
  // The core's loader also runs under node; those branches are never taken in a browser.
  external: ['fs', 'path', 'crypto'],
  define: {__CORE_WASM__: JSON.stringify(path.posix.basename(wasmName))},
});
const workerName = asset('worker', 'js', workerBundle.outputFiles[0].contents);

const bundle = await esbuild.build({
  ...scriptOptions,
  entryPoints: [path.join(page, 'src', 'main.ts')],
  define: {__WORKER_JS__: JSON.stringify(workerName)},
});
const jsName = asset('app', 'js', bundle.outputFiles[0].contents);

const css = await esbuild.build({
  entryPoints: [path.join(page, 'styles.css')],
  bundle: true,
  write: false,
  minify: true,
  logLevel: 'warning',
});
const cssName = asset('app', 'css', css.outputFiles[0].contents);

const icons = path.join(top, 'resources', 'icons');
for (const size of [32, 128, 256]) {
  write(`icons/${size}.png`, fs.readFileSync(path.join(icons, `${size}.png`)));
}
const source = readPng(fs.readFileSync(path.join(icons, '256.png')));
for (const size of [192, 512]) {
  write(`icons/${size}.png`, writePng(resize(source, size)));
}
write('manifest.webmanifest', fs.readFileSync(path.join(page, 'manifest.webmanifest')));

const html = fs.readFileSync(path.join(page, 'index.html'), 'utf8')
    .replace('<!--assets:head-->',
             `<link rel="stylesheet" href="${cssName}">\n` +
             `<link rel="modulepreload" href="${jsName}">`)
    .replace('<!--assets:body-->', `<script type="module" src="${jsName}"></script>`);
write('index.html', html);

// The worker keeps the page's files; its build stamp changes with any of them.
const kept = ['./', 'manifest.webmanifest', ...[...written.keys()].filter(
    (name) => name.startsWith('assets/') || name.startsWith('icons/'))];
const version = hashOf(Buffer.concat([...written.values()]));
const worker = await esbuild.build({
  entryPoints: [path.join(page, 'src', 'sw.ts')],
  bundle: true,
  write: false,
  format: 'iife',
  target: ['chrome100', 'firefox100', 'safari15.4'],
  minify: true,
  define: {__PRECACHE__: JSON.stringify(kept), __VERSION__: JSON.stringify(version)},
  logLevel: 'warning',
});
write('sw.js', worker.outputFiles[0].contents);

// Compressed copies of everything a browser takes compressed.
const compressible = /\.(html|js|css|wasm|webmanifest)$/;
const sizes = new Map();
for (const [name, bytes] of [...written]) {
  if (!compressible.test(name)) {
    continue;
  }
  const br = brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
  const gz = gzipSync(bytes, {level: 9});
  fs.writeFileSync(path.join(out, `${name}.br`), br);
  fs.writeFileSync(path.join(out, `${name}.gz`), gz);
  sizes.set(name, {plain: bytes.length, br: br.length, gz: gz.length});
}

const firstVisit = [wasmName, workerName, jsName, cssName, 'index.html'];
const total = (kind) => firstVisit.reduce((sum, name) => sum + sizes.get(name)[kind], 0);
for (const name of firstVisit) {
  const size = sizes.get(name);
  console.log(`${name}: ${size.plain} bytes, ${size.br} br, ${size.gz} gz`);
}
console.log(`first visit (index.html, js, worker, css, wasm): ${total('plain')} bytes, ` +
            `${total('br')} br, ${total('gz')} gz`);
