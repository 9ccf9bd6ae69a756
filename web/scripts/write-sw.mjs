// Writes dist/sw.js: the service-worker template with the list of every built file and a version
// hashed from their contents.
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(root, 'dist');

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

// Chunks reached only through a page that few people open (the API viewer, over 3 MB) are
// fetched when that page is opened instead of by every browser at install.
const ON_DEMAND_PAGES = ['src/pages/api/ApiPage.tsx'];

// The build's files that every other page can reach, from Vite's manifest: the entry, its imports
// and the lazily loaded pages, except those above and what only they import.
function onDemandFiles() {
  const path = join(dist, '.vite', 'manifest.json');
  if (!existsSync(path)) return new Set();
  const manifest = JSON.parse(readFileSync(path, 'utf8'));
  const filesOf = (key) => {
    const c = manifest[key];
    return c ? [c.file, ...(c.css ?? []), ...(c.assets ?? [])] : [];
  };
  const reach = (roots, skip) => {
    const seen = new Set();
    const stack = [...roots];
    while (stack.length) {
      const key = stack.pop();
      if (seen.has(key) || skip.has(key) || !manifest[key]) continue;
      seen.add(key);
      stack.push(...(manifest[key].imports ?? []), ...(manifest[key].dynamicImports ?? []));
    }
    return seen;
  };
  const entries = Object.keys(manifest).filter((k) => manifest[k].isEntry);
  const everywhere = new Set([...reach(entries, new Set(ON_DEMAND_PAGES))].flatMap(filesOf));
  const onDemand = [...reach(ON_DEMAND_PAGES, new Set())].flatMap(filesOf).filter((f) => !everywhere.has(f));
  return new Set(onDemand);
}

const skipped = onDemandFiles();
// The manifest served its purpose; it is not part of the client.
rmSync(join(dist, '.vite'), { recursive: true, force: true });

const files = walk(dist)
  .map((f) => relative(dist, f).split(sep).join('/'))
  .filter((f) => f !== 'sw.js' && !/\.(map|gz|br)$/.test(f) && !skipped.has(f))
  .sort();
const hash = createHash('sha256');
for (const f of files) hash.update(f).update(readFileSync(join(dist, f)));
const version = hash.digest('hex').slice(0, 16);
const urls = files.map((f) => '/' + f);

const template = readFileSync(join(root, 'sw', 'sw.template.js'), 'utf8');
writeFileSync(
  join(dist, 'sw.js'),
  template.replace('__VERSION__', version).replace('__PRECACHE__', JSON.stringify(urls, null, 2)),
);
console.log(`sw.js: ${urls.length} files precached (${skipped.size} left to load on demand), version ${version}`);
