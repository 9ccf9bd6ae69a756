// The server the checks run against: a throw-away PostgreSQL cluster (build/tests/dorvex-test-pg),
// dorvex-server on a free loopback port with a bootstrapped administrator, and the sample seed.
// The server gets a minimal environment of its own: no mail, SMS or object-store settings reach
// it, so nothing the checks provoke can leave this machine.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, stopChild, waitForHealth } from '../../scripts/lib/stack.mjs';

export const ADMIN = {
  email: 'api-check-admin@dorvex.test',
  name: 'API Check Administrator',
  // Generated per run; never printed.
  password: `Ac-${randomBytes(12).toString('hex')}`,
};

function clusterInfo(dir) {
  const info = {};
  for (const line of readFileSync(join(dir, 'cluster.info'), 'utf8').split('\n')) {
    const i = line.indexOf('=');
    if (i > 0) info[line.slice(0, i)] = line.slice(i + 1);
  }
  return info;
}

export async function startStack({ build, work, log }) {
  const server = join(build, 'dorvex-server');
  const pgTool = join(build, 'tests', 'dorvex-test-pg');
  for (const f of [server, pgTool]) {
    if (!existsSync(f)) throw new Error(`${f} is not built (make build)`);
  }
  chmodSync(work, 0o755);
  const pgDir = join(work, 'pg');
  const pg = spawnSync(pgTool, ['start', pgDir], { encoding: 'utf8' });
  if (pg.status !== 0) throw new Error(`dorvex-test-pg start failed: ${pg.stderr || pg.stdout}`);
  const stopPg = () => spawnSync(pgTool, ['stop', pgDir], { encoding: 'utf8' });

  const info = clusterInfo(pgDir);
  const internalSecret = randomBytes(24).toString('hex');
  const port = await freePort();
  const cwd = join(work, 'server');
  mkdirSync(cwd, { recursive: true });
  const env = {
    PATH: process.env.PATH,
    HOME: cwd,
    LANG: 'C.UTF-8',
    DATABASE_URL: `postgres://${info.user}:${encodeURIComponent(info.password)}@127.0.0.1:${info.port}/postgres?sslmode=disable`,
    JWT_SECRET: randomBytes(32).toString('hex'),
    // One token serves the whole run, however long the full collection takes.
    JWT_ACCESS_TOKEN_TTL: '12h',
    PORT: String(port),
    BACKUP_ENABLED: 'false',
    // The checks send thousands of requests from one address; the limiter has its own tests.
    RATE_LIMIT: '100000000',
    AUTH_BOOTSTRAP_ADMIN_EMAIL: ADMIN.email,
    AUTH_BOOTSTRAP_ADMIN_NAME: ADMIN.name,
    AUTH_BOOTSTRAP_ADMIN_PASSWORD: ADMIN.password,
    // The assistant service's shared secret, so its internal routes exist and are checked.
    AI_SERVICE_SECRET: internalSecret,
  };
  const out = join(work, 'server.log');
  const child = spawn('/bin/sh', ['-c', `exec "$0" >>"$1" 2>&1`, server, out], { cwd, env, stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}`;
  const stop = async () => {
    await stopChild(child, 15000);
    stopPg();
  };
  try {
    await waitForHealth(url, child, 90);
    // The sample seed runs beside the serving process (it migrates, seeds and returns), after the
    // administrator exists, so the sample reservations have a user to be made by.
    const seed = spawnSync(server, ['--seed'], { cwd, env: { ...env, PORT: '0' }, encoding: 'utf8', timeout: 120000 });
    if (seed.status !== 0) throw new Error(`sample seed failed: ${(seed.stderr || seed.stdout).slice(-2000)}`);
    log(`server ${url} on a throw-away cluster, sample seed loaded`);
  } catch (e) {
    await stop();
    throw e;
  }
  return { url, admin: ADMIN, internalSecret, stop, serverLog: out };
}

// Signs in and answers the access token.
export async function signIn(url, admin) {
  const res = await fetch(`${url}/api/v1/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: admin.email, password: admin.password }),
  });
  const body = await res.json().catch(() => ({}));
  const token = body?.data?.access_token;
  if (!res.ok || !token) throw new Error(`sign-in as ${admin.email} failed: ${res.status} ${body?.message ?? ''}`);
  return token;
}
