// Writes beside every text asset of dist larger than 1 KiB a gzip and a brotli copy
// (`<name>.gz`, `<name>.br`), so the server can answer the smallest one the browser accepts.
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, extname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const TYPES = new Set(['.js', '.css', '.html', '.svg', '.json', '.map', '.webmanifest']);
const MIN_BYTES = 1024;

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

let raw = 0;
let br = 0;
let count = 0;
for (const file of walk(dist)) {
  if (!TYPES.has(extname(file))) continue;
  const data = readFileSync(file);
  if (data.length <= MIN_BYTES) continue;
  const gz = gzipSync(data, { level: 9 });
  const brotli = brotliCompressSync(data, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_SIZE_HINT]: data.length,
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
    },
  });
  writeFileSync(file + '.gz', gz);
  writeFileSync(file + '.br', brotli);
  raw += data.length;
  br += brotli.length;
  count += 1;
  if (process.env.DORVEX_COMPRESS_VERBOSE) console.log(`${relative(dist, file)}: ${data.length} → gzip ${gz.length}, br ${brotli.length}`);
}
console.log(`compress: ${count} files, ${(raw / 1024).toFixed(0)} KiB → ${(br / 1024).toFixed(0)} KiB brotli`);
