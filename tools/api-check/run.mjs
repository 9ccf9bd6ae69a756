#!/usr/bin/env node
// The API checked by outside tools: the served document is linted as OpenAPI 3.1, turned into a
// collection of contract requests and fuzzing variations, and every request is sent to a real
// server on a throw-away database with the sample seed, signed in as the administrator.
//
//   node run.mjs [--budget SECONDS] [--document FILE] [--base-url URL] [--artifacts DIR]
//
// --budget      a bounded pass: every route's contract request, then as many rounds of
//               variations as the time allows (make test); without it the whole collection runs.
// --document    check this document instead of the served one.
// --base-url    use a running server; the administrator comes from DORVEX_API_ADMIN_EMAIL and
//               DORVEX_API_ADMIN_PASSWORD.
//
// The run fails on a 500, on a status the document does not list for the route, and on an answer
// that does not match the document's schema for its status. Each failure prints the route, the
// request and the answer. The collection, the lint output and a JSON report stay in the
// artifacts folder.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { AnswerChecker, extraVariations, routeOf, routesOf, rounds, operationOf } from './cases.mjs';
import { signIn, startStack } from './stack.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, '..', '..');
const require = createRequire(import.meta.url);
const newman = require('newman');

const { values: opts } = parseArgs({
  options: {
    budget: { type: 'string' },
    document: { type: 'string' },
    'base-url': { type: 'string' },
    artifacts: { type: 'string' },
    keep: { type: 'boolean', default: false },
  },
});

const started = Date.now();
const budgetMs = opts.budget ? Number(opts.budget) * 1000 : null;
const artifacts = opts.artifacts ?? join(repo, 'test-artifacts', 'api-fuzz');
mkdirSync(artifacts, { recursive: true });
const log = (s) => process.stdout.write(`api-fuzz: ${s}\n`);

// The outside tools run offline: no update checks, no usage reports.
const toolEnv = {
  ...process.env,
  REDOCLY_TELEMETRY: 'off',
  REDOCLY_SUPPRESS_UPDATE_NOTICE: 'true',
  NO_UPDATE_NOTIFIER: '1',
};
const bin = (name) => join(here, 'node_modules', '.bin', name);

function lint(docFile) {
  const r = spawnSync(bin('redocly'), ['lint', docFile, '--config', join(here, 'redocly.yaml'), '--format', 'stylish'], {
    env: toolEnv,
    encoding: 'utf8',
    cwd: here,
  });
  const out = `${r.stdout}${r.stderr}`;
  writeFileSync(join(artifacts, 'lint.txt'), out);
  const problems = out.split('\n').filter((l) => /\b(error|warning)\b/.test(l) && !/Node\.js|deprecat/i.test(l));
  return { ok: r.status === 0, problems };
}

function generate(docFile, baseUrl, work) {
  const out = join(artifacts, 'collection.json');
  const r = spawnSync(
    bin('portman'),
    [
      '-l', docFile,
      '-c', join(here, 'portman-config.yaml'),
      '--filterFile', join(here, 'portman-filter.yaml'),
      '-b', baseUrl,
      '-o', out,
      '--logAssignVariables', 'false',
      '--warn', 'false',
    ],
    // The generator keeps scratch files in its working folder.
    { env: toolEnv, encoding: 'utf8', cwd: work },
  );
  if (r.status !== 0 || /Invalid Portman Config/.test(r.stdout)) {
    throw new Error(`collection generation failed:\n${`${r.stdout}${r.stderr}`.slice(-3000)}`);
  }
  return JSON.parse(readFileSync(out, 'utf8'));
}

function leaves(items, out = []) {
  for (const it of items ?? []) {
    if (it.item) leaves(it.item, out);
    else out.push(it);
  }
  return out;
}

// Real ids for path variables and for body members that name a record ("room_type_id",
// "role_ids"), so contract requests reach records instead of a 404 or a refused reference. Ids
// come from the first rows of the list routes, read afresh before every round so records the
// earlier rounds created count too. Rows of the signed-in administrator are passed over, so no
// request of the run edits or removes the account it runs as.
class Resolver {
  constructor(doc, url, token, adminEmail) {
    this.routes = new Set(routesOf(doc));
    this.lists = [...this.routes].filter((r) => r.startsWith('GET ') && !r.includes('{')).map((r) => r.slice(4));
    Object.assign(this, { url, token, adminEmail, cache: new Map() });
  }

  refresh() {
    this.cache.clear();
  }

  async rows(listPath) {
    if (!this.cache.has(listPath)) {
      let found = [];
      if (this.routes.has(`GET ${listPath}`)) {
        try {
          const res = await fetch(this.url + listPath, { headers: { Authorization: `Bearer ${this.token}` } });
          const data = (await res.json())?.data;
          const arr = Array.isArray(data)
            ? data
            : Object.values(data ?? {}).find((v) => Array.isArray(v) && v.length && typeof v[0] === 'object');
          found = (arr ?? []).filter((r) => r && typeof r === 'object' && r.email !== this.adminEmail);
        } catch {
          found = [];
        }
      }
      this.cache.set(listPath, found);
    }
    return this.cache.get(listPath);
  }

  async first(candidates) {
    for (const c of candidates) {
      if (!c.list) continue;
      const r = (await this.rows(c.list)).find((row) => row[c.member] !== undefined && row[c.member] !== null);
      if (r) return r[c.member];
    }
    return undefined;
  }

  // The list routes named after a member such as room_type_id: the last word made plural ends the
  // path and the other words appear in it; lists sharing more of the route's path come first.
  listsNamed(name, routePath) {
    const words = name.replace(/_?ids?$/i, '').replace(/([a-z])([A-Z])/g, '$1_$2').toLowerCase().split(/[_-]/).filter(Boolean);
    if (!words.length) return [];
    const last = words[words.length - 1];
    const plurals = [last.endsWith('y') ? `${last.slice(0, -1)}ies` : last.endsWith('s') ? `${last}es` : `${last}s`, last];
    const shared = (p) => {
      const a = p.split('/');
      const b = routePath.split('/');
      let i = 0;
      while (i < a.length && a[i] === b[i]) i++;
      return i;
    };
    return this.lists
      .filter((p) => {
        const segs = p.split('/');
        return plurals.includes(segs[segs.length - 1]) && words.slice(0, -1).every((w) => p.includes(w));
      })
      .sort((a, b) => shared(b) - shared(a) || a.length - b.length);
  }

  async pathValue(path, name) {
    const parts = path.split('/');
    const i = parts.indexOf(`{${name}}`);
    const prefix = parts.slice(0, i).join('/');
    const candidates = [
      { list: prefix, member: name === 'id' ? 'id' : name },
      // /inventory/locations/code/{code}: the list is above the literal segment.
      { list: parts.slice(0, i - 1).join('/'), member: name },
      ...this.listsNamed(name, path).map((list) => ({ list, member: 'id' })),
    ];
    return this.first(candidates);
  }

  async apply(item) {
    const path = routeOf(item).split(' ')[1];
    for (const v of item.request.url.variable ?? []) {
      if (v._fuzzed) continue;
      const real = await this.pathValue(path, v.key);
      if (real !== undefined) v.value = String(real);
      else if (v.value === undefined || v.value === '' || /^<.*>$/.test(String(v.value))) {
        v.value = '00000000-0000-4000-8000-000000000000';
      }
    }
    const raw = item.request.body?.mode === 'raw' ? item.request.body.raw : null;
    if (!raw) return;
    let body;
    try {
      body = JSON.parse(raw);
    } catch {
      return;
    }
    if (!body || typeof body !== 'object' || Array.isArray(body)) return;
    let changed = false;
    for (const [key, value] of Object.entries(body)) {
      // A variation's broken member stays broken.
      if (!/_ids?$/.test(key) || key === item._keepKey) continue;
      // Generated stand-ins: any text (members the document gives no uuid format), or a number.
      const idLike = (x) => (typeof x === 'string' && x !== '') || (Number.isInteger(x) && !item._keepNumbers);
      if (!(idLike(value) || (Array.isArray(value) && value.length && value.every(idLike)))) continue;
      const real = await this.first(this.listsNamed(key, path).map((list) => ({ list, member: 'id' })));
      if (real === undefined) continue;
      body[key] = Array.isArray(value) ? [real] : real;
      changed = true;
    }
    if (changed) item.request.body.raw = JSON.stringify(body);
  }
}

function truncate(s, n = 600) {
  if (s === undefined || s === null) return '';
  s = String(s);
  return s.length > n ? `${s.slice(0, n)}… (${s.length} bytes)` : s;
}

function runRound(collection, cases, token, baseUrl, checker, results, internalSecret = '') {
  const byId = new Map(cases.map((c) => [c.item.id, c]));
  const col = { ...collection, item: cases.map((c) => c.item) };
  return new Promise((resolve, reject) => {
    newman
      .run({
        collection: col,
        envVar: [
          { key: 'bearerToken', value: token },
          { key: 'internalSecret', value: internalSecret },
          { key: 'baseUrl', value: baseUrl },
        ],
        reporters: [],
        timeoutRequest: 30000,
        ignoreRedirects: true,
        insecure: false,
      })
      .on('request', (err, args) => {
        const c = byId.get(args.item.id);
        if (!c) return;
        const res = args.response;
        const entry = {
          route: c.route,
          kind: c.kind,
          request: {
            method: args.request.method,
            url: args.request.url.toString(),
            body: args.request.body?.raw,
          },
          status: res?.code ?? null,
          contentType: res?.headers?.get('Content-Type') ?? '',
          body: res?.stream ? res.stream.toString('utf8') : '',
          problems: [],
          notes: [],
        };
        if (err) entry.problems.push(`no answer: ${err.message}`);
        else entry.problems.push(...checker.check(c.route, { status: entry.status, contentType: entry.contentType, body: entry.body }));
        results.set(args.item.id, entry);
      })
      .on('assertion', (err, args) => {
        // The generated contract expectations (2xx for the contract request, the refusal status
        // for a variation) are reported beside the checks: a miss there means the document's
        // examples or limits disagree with the server, which the document's author fixes.
        if (!err) return;
        const e = results.get(args.item.id);
        if (e) e.notes.push(`${args.assertion}: ${err.message}`);
      })
      .on('done', (err) => (err ? reject(err) : resolve()));
  });
}

async function main() {
  const work = mkdtempSync(join(tmpdir(), 'dorvex-api-check-'));
  let stack = null;
  let failed = false;
  try {
    if (opts['base-url']) {
      const admin = { email: process.env.DORVEX_API_ADMIN_EMAIL, password: process.env.DORVEX_API_ADMIN_PASSWORD };
      stack = { url: opts['base-url'].replace(/\/+$/, ''), admin, stop: async () => {} };
    } else {
      stack = await startStack({ build: resolve(process.env.BUILD_DIR ?? join(repo, 'build')), work, log });
    }
    const token = await signIn(stack.url, stack.admin);

    let doc;
    if (opts.document) {
      doc = JSON.parse(readFileSync(opts.document, 'utf8'));
    } else {
      const res = await fetch(`${stack.url}/api/v1/openapi.json`);
      if (!res.ok) throw new Error(`GET /api/v1/openapi.json answered ${res.status}`);
      const body = await res.json();
      // The document is served bare; an enveloped answer carries it in data.
      doc = body?.openapi ? body : body?.data;
    }
    const docFile = join(artifacts, 'openapi.json');
    writeFileSync(docFile, JSON.stringify(doc, null, 2));

    const linted = lint(docFile);
    const errors = linted.problems.filter((l) => /\berror\b/.test(l)).length;
    log(`lint: ${linted.ok ? 'no errors' : `${errors} error(s)`}, ${linted.problems.length - errors} warning(s); full output in ${join(artifacts, 'lint.txt')}`);
    for (const p of linted.problems.slice(0, 40)) process.stdout.write(`  ${p.trim()}\n`);
    if (!linted.ok) failed = true;

    const collection = generate(docFile, stack.url, work);
    const resolver = new Resolver(doc, stack.url, token, stack.admin.email);
    const checker = new AnswerChecker(doc);

    // Every generated request becomes a case of its route; the contract request first.
    const byRoute = new Map();
    for (const item of leaves(collection.item)) {
      const route = routeOf(item);
      if (!operationOf(doc, route)) continue;
      const variation = /\]\s*$/.test(item.name) && /\[/.test(item.name);
      const list = byRoute.get(route) ?? [];
      if (!variation) list.unshift({ item, kind: 'contract' });
      else {
        // The member a generated variation breaks ("…[maximum length room_id]") stays broken.
        const m = /\[(?:required|minimum length|maximum length|minimum number value|maximum number value) ([^\]]+)\]\s*$/.exec(item.name);
        if (m) item._keepKey = m[1];
        list.push({ item, kind: item.name.slice(item.name.indexOf('[')) });
      }
      byRoute.set(route, list);
    }
    for (const [route, list] of byRoute) {
      const main = list.find((c) => c.kind === 'contract');
      if (!main) continue;
      for (const v of extraVariations(main.item)) {
        v.id = `${main.item.id}-${list.length}`;
        list.push({ item: v, kind: `[${v._kind}]` });
        delete v._kind;
      }
      byRoute.set(route, list);
    }
    const plan = rounds(byRoute);
    const total = plan.reduce((n, r) => n + r.length, 0);
    log(`${byRoute.size} routes, ${total} generated cases in ${plan.length} rounds`);

    const results = new Map();
    let ran = 0;
    let roundsRun = 0;
    const roundStart = Date.now();
    for (const round of plan) {
      if (budgetMs !== null && ran > 0) {
        const perCase = (Date.now() - roundStart) / ran;
        if (Date.now() - started + perCase * round.length > budgetMs) break;
      }
      resolver.refresh();
      for (const c of round) await resolver.apply(c.item);
      await runRound(collection, round, token, stack.url, checker, results, stack.internalSecret ?? process.env.DORVEX_API_INTERNAL_SECRET ?? '');
      ran += round.length;
      roundsRun += 1;
    }
    if (roundsRun < plan.length) {
      log(`time budget: ${roundsRun} of ${plan.length} rounds (every route's first ${roundsRun} cases), ${ran} of ${total} cases`);
    }

    const entries = [...results.values()];
    const perRoute = new Map();
    for (const e of entries) {
      const r = perRoute.get(e.route) ?? { cases: 0, failed: 0, contract: null, notes: 0 };
      r.cases += 1;
      if (e.problems.length) r.failed += 1;
      if (e.notes.length) r.notes += 1;
      if (e.kind === 'contract') r.contract = e.status;
      perRoute.set(e.route, r);
    }
    const bad = entries.filter((e) => e.problems.length);
    for (const e of bad) {
      process.stdout.write(
        `\nFAIL ${e.route} ${e.kind}\n` +
          `  problem:  ${e.problems.join('; ')}\n` +
          `  request:  ${e.request.method} ${e.request.url}${e.request.body ? `\n            ${truncate(e.request.body, 400)}` : ''}\n` +
          `  answer:   ${e.status} ${e.contentType}\n            ${truncate(e.body)}\n`,
      );
    }
    const unreached = [...byRoute.keys()].filter((r) => !perRoute.has(r));
    process.stdout.write(`\n${'route'.padEnd(64)} ${'cases'.padStart(5)} ${'fail'.padStart(5)} ${'contract'.padStart(8)} ${'doc-miss'.padStart(8)}\n`);
    for (const [route, r] of [...perRoute].sort(([a], [b]) => a.localeCompare(b))) {
      process.stdout.write(
        `${route.padEnd(64)} ${String(r.cases).padStart(5)} ${String(r.failed).padStart(5)} ${String(r.contract ?? '-').padStart(8)} ${String(r.notes).padStart(8)}\n`,
      );
    }
    for (const r of unreached) process.stdout.write(`${r.padEnd(64)} not run\n`);
    writeFileSync(
      join(artifacts, 'report.json'),
      JSON.stringify({ routes: Object.fromEntries(perRoute), cases: entries }, null, 2),
    );
    const notes = entries.filter((e) => e.notes.length).length;
    log(`${entries.length} cases on ${perRoute.size} routes; ${notes} answered otherwise than the generated expectation (doc-miss, see report.json)`);
    log(`artifacts in ${artifacts}`);
    if (bad.length) failed = true;
    process.stdout.write(`${entries.length - bad.length} passed, ${bad.length} failed\n`);
  } finally {
    await stack?.stop?.();
    if (!opts.keep) rmSync(work, { recursive: true, force: true });
    else log(`work folder kept: ${work}`);
  }
  process.exitCode = failed ? 1 : 0;
}

main().catch((e) => {
  process.stderr.write(`api-fuzz: ${e.stack ?? e}\n`);
  process.exitCode = 1;
});
