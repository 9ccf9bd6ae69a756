import assert from 'node:assert/strict';
import { test } from 'node:test';
import { AnswerChecker, extraVariations, rounds } from './cases.mjs';

const envelope = (data) => ({
  type: 'object',
  required: ['data', 'errors', 'message', 'success'],
  properties: { data, errors: { type: ['array', 'null'] }, message: { type: 'string' }, success: { type: 'boolean' } },
});

const doc = {
  openapi: '3.1.0',
  paths: {
    '/api/v1/rooms/{id}': {
      get: {
        responses: {
          200: { description: 'ok', content: { 'application/json': { schema: envelope({ $ref: '#/components/schemas/Room' }) } } },
          404: { $ref: '#/components/responses/Error' },
          '4XX': { $ref: '#/components/responses/Error' },
        },
      },
      delete: { responses: { 204: { description: 'gone' } } },
    },
  },
  components: {
    schemas: {
      Room: { type: 'object', required: ['id'], properties: { id: { type: 'string', format: 'uuid' } } },
      Envelope: envelope({}),
    },
    responses: { Error: { description: 'failure', content: { 'application/json': { schema: { $ref: '#/components/schemas/Envelope' } } } } },
  },
};

test('answers are checked for faults, undocumented statuses and the schema of their status', () => {
  const checker = new AnswerChecker(doc);
  const json = 'application/json; charset=utf-8';
  const ok = (data) => JSON.stringify({ data, errors: null, message: '', success: true });
  const cases = [
    ['conforming 200', 'GET /api/v1/rooms/{id}', 200, json, ok({ id: '0b5d3c52-8a0e-4c8b-9a61-7c8e3f1d2a10' }), null],
    ['200 whose data misses a member of the component', 'GET /api/v1/rooms/{id}', 200, json, ok({}), /schema of 200: \/data must have required property 'id'/],
    ['member of the wrong format', 'GET /api/v1/rooms/{id}', 200, json, ok({ id: 'x' }), /format "uuid"/],
    ['404 through a referenced response', 'GET /api/v1/rooms/{id}', 404, json, '{"data":{},"errors":["not found"],"message":"not found","success":false}', null],
    ['422 covered by the 4XX range', 'GET /api/v1/rooms/{id}', 422, json, '{"data":{},"errors":["x"],"message":"x","success":false}', null],
    ['500 is a fault', 'GET /api/v1/rooms/{id}', 500, '', '', /server fault/],
    ['status the route does not list', 'GET /api/v1/rooms/{id}', 201, json, ok({}), /status 201 is not documented/],
    ['JSON documented, text answered', 'GET /api/v1/rooms/{id}', 404, 'text/plain', 'nope', /content type/],
    ['body that is not JSON', 'GET /api/v1/rooms/{id}', 404, json, '{', /not JSON/],
    ['204 without a body', 'DELETE /api/v1/rooms/{id}', 204, '', '', null],
    ['route missing from the document', 'GET /api/v1/nowhere', 200, json, ok({}), /not in the document/],
  ];
  for (const [name, route, status, contentType, body, want] of cases) {
    const problems = checker.check(route, { status, contentType, body });
    if (want === null) assert.deepEqual(problems, [], name);
    else assert.ok(problems.some((p) => want.test(p)), `${name}: ${JSON.stringify(problems)}`);
  }
});

const item = (method, path, body, vars = []) => ({
  id: 'x',
  name: 'Op',
  request: {
    method,
    url: { path: path.split('/').filter(Boolean), variable: vars.map((key) => ({ key, value: 'v' })) },
    body: body === undefined ? {} : { mode: 'raw', raw: JSON.stringify(body) },
  },
});

test('extra variations swap each member for a wrong type and break the body and the path', () => {
  const main = item('PATCH', '/api/v1/rooms/:id', { name: 'A', floor: 2, active: true, tags: ['x'], rates: [{ price: 5 }] }, ['id']);
  const byLabel = Object.fromEntries(extraVariations(main).map((v) => [v._kind, v]));
  const bodyOf = (l) => byLabel[l].request.body.raw;
  assert.equal(JSON.parse(bodyOf('wrong type name')).name, 12345);
  assert.equal(JSON.parse(bodyOf('wrong type floor')).floor, 'not-a-number');
  assert.equal(JSON.parse(bodyOf('wrong type active')).active, 'yes');
  assert.deepEqual(JSON.parse(bodyOf('wrong type tags')).tags, { unexpected: 'object' });
  assert.equal(JSON.parse(bodyOf('over-long texts')).name.length, 2049);
  // Numbers are replaced at every depth.
  assert.deepEqual(JSON.parse(bodyOf('huge numbers')).rates, [{ price: 1e15 }]);
  assert.equal(JSON.parse(bodyOf('negative numbers')).floor, -1);
  assert.throws(() => JSON.parse(bodyOf('not JSON')));
  assert.equal(byLabel['path not an id'].request.url.variable[0].value, 'not-an-id');
  // The original request is left as it was.
  assert.equal(JSON.parse(main.request.body.raw).name, 'A');
  assert.equal(main.request.url.variable[0].value, 'v');
  assert.deepEqual(extraVariations(item('GET', '/api/v1/rooms')), []);
});

test('every route gets its contract case first; deletions and signing out go last in a round', () => {
  const plan = rounds(
    new Map([
      ['POST /api/v1/auth/logout', [{ kind: 'contract' }]],
      ['DELETE /api/v1/rooms/{id}', [{ kind: 'contract' }, { kind: '[a]' }]],
      ['GET /api/v1/rooms', [{ kind: 'contract' }, { kind: '[a]' }, { kind: '[b]' }]],
    ]),
  );
  assert.deepEqual(plan.map((r) => r.map((c) => `${c.route} ${c.kind}`)), [
    ['GET /api/v1/rooms contract', 'DELETE /api/v1/rooms/{id} contract', 'POST /api/v1/auth/logout contract'],
    ['GET /api/v1/rooms [a]', 'DELETE /api/v1/rooms/{id} [a]'],
    ['GET /api/v1/rooms [b]'],
  ]);
});
