// The cases of a run and the checks every answer must pass, kept apart from the process
// plumbing in run.mjs so they can be tested on their own.
//
// A case is one request of the generated collection, labelled with its route ("POST
// /api/v1/rooms/types") and its kind: "contract" for the one request per route built from the
// document's examples, anything else for a variation meant to be refused.
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';

const METHODS = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];

// "POST /api/v1/rooms/{id}" for a collection item, whatever the variable's current value.
export function routeOf(item) {
  const path = (item.request.url.path ?? []).map((p) => (p.startsWith(':') ? `{${p.slice(1)}}` : p));
  return `${item.request.method.toUpperCase()} /${path.join('/')}`;
}

export function operationOf(doc, route) {
  const [method, path] = route.split(' ');
  return doc.paths?.[path]?.[method.toLowerCase()] ?? null;
}

export function routesOf(doc) {
  const out = [];
  for (const [path, item] of Object.entries(doc.paths ?? {})) {
    for (const m of METHODS) if (item?.[m]) out.push(`${m.toUpperCase()} ${path}`);
  }
  return out;
}

function pointer(doc, ref) {
  if (!ref.startsWith('#/')) return undefined;
  let node = doc;
  for (const raw of ref.slice(2).split('/')) {
    node = node?.[raw.replace(/~1/g, '/').replace(/~0/g, '~')];
  }
  return node;
}

function deref(doc, node) {
  const seen = new Set();
  while (node && typeof node.$ref === 'string' && !seen.has(node.$ref)) {
    seen.add(node.$ref);
    node = pointer(doc, node.$ref);
  }
  return node;
}

// The documented answer for a status: the exact code, then "4XX"-style ranges, then default.
export function documentedResponse(doc, op, status) {
  const responses = op?.responses ?? {};
  const code = String(status);
  const key = [code, `${code[0]}XX`, `${code[0]}xx`, 'default'].find((k) => k in responses);
  return key === undefined ? null : { key, response: deref(doc, responses[key]) };
}

function jsonMediaOf(content) {
  if (!content) return null;
  const type = Object.keys(content).find((t) => /[/+]json\b/i.test(t));
  return type ? { type, media: content[type] } : null;
}

// Checks one answer against the document. Answers the problems found, none when it conforms:
// - a 500 is a fault whatever the document says;
// - the status must be one the operation lists;
// - a JSON answer must be declared JSON and match the schema of its status.
export class AnswerChecker {
  constructor(doc) {
    this.doc = doc;
    this.ajv = new Ajv2020({ strict: false, allErrors: false, validateFormats: true });
    addFormats(this.ajv);
    // The document itself is the schema store: "#/components/schemas/..." references resolve
    // inside it exactly as a reader of the document would resolve them.
    this.ajv.addSchema(this.#schemaStore(doc), 'doc');
    this.compiled = new Map();
  }

  // Only the components are given to the validator: the rest of the document is not a schema.
  #schemaStore(doc) {
    return { $id: 'doc', components: doc.components ?? {}, paths: doc.paths ?? {} };
  }

  #validator(route, key, type) {
    const id = `${route} ${key} ${type}`;
    if (!this.compiled.has(id)) {
      const [method, path] = route.split(' ');
      const esc = (s) => s.replace(/~/g, '~0').replace(/\//g, '~1');
      let ref = `doc#/paths/${esc(path)}/${method.toLowerCase()}/responses/${esc(key)}`;
      // A response given by reference: validate against the referenced response's schema.
      const raw = this.doc.paths[path][method.toLowerCase()].responses[key];
      if (raw?.$ref) ref = `doc${raw.$ref}`;
      let fn;
      try {
        fn = this.ajv.compile({ $ref: `${ref}/content/${esc(type)}/schema` });
      } catch (e) {
        fn = Object.assign(() => false, { errors: [{ message: `schema does not compile: ${e.message}` }] });
      }
      this.compiled.set(id, fn);
    }
    return this.compiled.get(id);
  }

  check(route, { status, contentType, body }) {
    const op = operationOf(this.doc, route);
    if (!op) return [`route is not in the document`];
    const problems = [];
    if (status === 500) problems.push('server fault (500)');
    const found = documentedResponse(this.doc, op, status);
    if (!found) {
      problems.push(`status ${status} is not documented (documented: ${Object.keys(op.responses ?? {}).join(', ')})`);
      return problems;
    }
    const json = jsonMediaOf(found.response?.content);
    if (!json) {
      if (found.response?.content === undefined && body && body.length > 0 && /json/i.test(contentType ?? '')) {
        problems.push(`status ${status} is documented without a body but the answer has one`);
      }
      return problems;
    }
    if (!/json/i.test(contentType ?? '')) {
      problems.push(`content type "${contentType ?? ''}" where ${json.type} is documented`);
      return problems;
    }
    let value;
    try {
      value = JSON.parse(body);
    } catch {
      problems.push('body is not JSON');
      return problems;
    }
    if (!json.media?.schema) return problems;
    const validate = this.#validator(route, found.key, json.type);
    if (!validate(value)) {
      const e = validate.errors?.[0];
      problems.push(`body does not match the schema of ${found.key}: ${e?.instancePath || '/'} ${e?.message ?? ''}`.trim());
    }
    return problems;
  }
}

// Values of the wrong JSON type for a member, chosen to be plausible to a lax decoder.
export function wrongTypeOf(value) {
  if (typeof value === 'string') return 12345;
  if (typeof value === 'number') return 'not-a-number';
  if (typeof value === 'boolean') return 'yes';
  if (Array.isArray(value)) return { unexpected: 'object' };
  if (value && typeof value === 'object') return 'not-an-object';
  return ['unexpected'];
}

function clone(x) {
  return JSON.parse(JSON.stringify(x));
}

function variationItem(base, label, mutate) {
  const item = clone(base);
  item.name = `${base.name}[${label}]`;
  item.event = [];
  item.response = [];
  mutate(item);
  item._kind = label;
  return item;
}

const LONG_TEXT = 'Ω'.repeat(2049);

// Every number anywhere in a body replaced by `value`; answers whether there was one.
function replaceNumbers(node, value) {
  let found = false;
  if (Array.isArray(node) || (node && typeof node === 'object')) {
    for (const k of Object.keys(node)) {
      if (typeof node[k] === 'number') {
        node[k] = value;
        found = true;
      } else if (replaceNumbers(node[k], value)) found = true;
    }
  }
  return found;
}

// Numbers past what a money or quantity column holds, and below zero: the server must refuse
// them or store them, never fail the write.
const EXTREME_NUMBERS = [
  ['huge numbers', 1e15],
  ['negative numbers', -1],
];

// The variations the collection generator does not make: each body member of the wrong type,
// every number huge or negative, every text member over-long, a body that is not JSON, and path
// values that are not ids.
export function extraVariations(main, { maxMembers = 16 } = {}) {
  const out = [];
  const raw = main.request.body?.mode === 'raw' ? main.request.body.raw : null;
  let body;
  try {
    body = raw ? JSON.parse(raw) : undefined;
  } catch {
    body = undefined;
  }
  if (body && typeof body === 'object' && !Array.isArray(body)) {
    for (const key of Object.keys(body).slice(0, maxMembers)) {
      out.push(
        variationItem(main, `wrong type ${key}`, (it) => {
          const b = clone(body);
          b[key] = wrongTypeOf(body[key]);
          it.request.body.raw = JSON.stringify(b);
          it._keepKey = key;
        }),
      );
    }
    for (const [label, value] of EXTREME_NUMBERS) {
      const b = clone(body);
      if (replaceNumbers(b, value)) {
        out.push(
          variationItem(main, label, (it) => {
            it.request.body.raw = JSON.stringify(b);
            it._keepNumbers = true;
          }),
        );
      }
    }
    const texts = Object.keys(body).filter((k) => typeof body[k] === 'string');
    if (texts.length) {
      out.push(
        variationItem(main, 'over-long texts', (it) => {
          const b = clone(body);
          for (const k of texts) b[k] = LONG_TEXT;
          it.request.body.raw = JSON.stringify(b);
        }),
      );
    }
  }
  if (raw !== null) {
    out.push(variationItem(main, 'not JSON', (it) => (it.request.body.raw = raw.slice(0, Math.max(1, Math.floor(raw.length / 2))))));
    out.push(variationItem(main, 'array body', (it) => (it.request.body.raw = '[]')));
  }
  const vars = main.request.url.variable ?? [];
  if (vars.length) {
    const breakPath = (value) => (it) =>
      it.request.url.variable.forEach((v) => Object.assign(v, { value, _fuzzed: true }));
    out.push(variationItem(main, 'path not an id', breakPath('not-an-id')));
    out.push(variationItem(main, 'path out of range', breakPath('99999999999999999999999')));
  }
  return out;
}

// Routes whose effect would spoil later requests run last: deletions, then signing out.
export function lateness(route) {
  if (route === 'POST /api/v1/auth/logout') return 2;
  return route.startsWith('DELETE ') ? 1 : 0;
}

// Splits the cases into rounds: round 0 holds every route's contract request, round n the n-th
// variation of every route. A bounded pass runs as many rounds as its time allows, so every route
// is covered before any route gets a deeper look.
export function rounds(casesByRoute) {
  const out = [];
  for (const [route, cases] of casesByRoute) {
    cases.forEach((c, i) => {
      (out[i] ??= []).push({ route, ...c });
    });
  }
  for (const r of out) r.sort((a, b) => lateness(a.route) - lateness(b.route));
  return out;
}
