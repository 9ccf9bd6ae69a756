// The real server for the end-to-end tests. With DORVEX_E2E_BASE_URL the tests use a server that
// is already running (its administrator given by DORVEX_E2E_ADMIN_EMAIL and
// DORVEX_E2E_ADMIN_PASSWORD). Otherwise, when the server executable is found, a private
// PostgreSQL cluster is started in a temporary folder and the server is run against it on
// loopback, with the administrator bootstrapped from the same two values.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { accessSync, chmodSync, constants, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, stopChild, waitForHealth } from '../../../scripts/lib/stack.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

export const ADMIN = {
  email: process.env.DORVEX_E2E_ADMIN_EMAIL ?? 'admin@dorvex.test',
  password: process.env.DORVEX_E2E_ADMIN_PASSWORD ?? 'E2e-admin-passw0rd',
  name: 'Hotel Administrator',
};

function executable(p) {
  try {
    accessSync(p, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

export function serverBinary() {
  const candidates = [process.env.DORVEX_SERVER_BIN, join(repo, 'build', 'dorvex-server')].filter(Boolean);
  return candidates.find((p) => existsSync(p) && executable(p)) ?? null;
}

export function realServerAvailable() {
  return Boolean(process.env.DORVEX_E2E_BASE_URL) || serverBinary() !== null;
}

// initdb and postgres refuse to run as root: they then run as the packaged "postgres" user.
function pgRunner() {
  const asRoot = process.getuid?.() === 0;
  return (cmd, args) => {
    const [file, argv] = asRoot ? ['runuser', ['-u', 'postgres', '--', cmd, ...args]] : [cmd, args];
    const r = spawnSync(file, argv, { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr || r.stdout}`);
    return r.stdout;
  };
}

async function startDatabase() {
  const bin = process.env.DORVEX_PG_BINARIES ?? '/usr/lib/postgresql/15/bin';
  const dir = mkdtempSync(join(tmpdir(), 'dorvex-e2e-pg-'));
  chmodSync(dir, 0o777);
  if (process.getuid?.() === 0) spawnSync('chown', ['postgres', dir]);
  const run = pgRunner();
  const data = join(dir, 'data');
  const port = await freePort();
  run(join(bin, 'initdb'), ['-D', data, '-U', 'dorvex', '--auth=trust', '-E', 'UTF8', '--locale=C.UTF-8']);
  run(join(bin, 'pg_ctl'), [
    '-D', data, '-l', join(dir, 'postgres.log'), '-w', '-t', '60',
    '-o', `-p ${port} -k ${dir} -c listen_addresses=127.0.0.1 -c fsync=off`, 'start',
  ]);
  run(join(bin, 'createdb'), ['-h', '127.0.0.1', '-p', String(port), '-U', 'dorvex', 'dorvex_e2e']);
  return {
    url: `postgres://dorvex@127.0.0.1:${port}/dorvex_e2e?sslmode=disable`,
    stop() {
      try {
        run(join(bin, 'pg_ctl'), ['-D', data, '-m', 'fast', '-w', 'stop']);
      } catch {
        /* already gone */
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function startRealServer() {
  if (process.env.DORVEX_E2E_BASE_URL) {
    const url = process.env.DORVEX_E2E_BASE_URL.replace(/\/+$/, '');
    await waitForHealth(url, null, 30);
    return { url, admin: ADMIN, stop: async () => {} };
  }
  const bin = serverBinary();
  if (!bin) throw new Error('no server: set DORVEX_E2E_BASE_URL or build dorvex-server');

  const db = await startDatabase();
  const port = await freePort();
  const work = mkdtempSync(join(tmpdir(), 'dorvex-e2e-server-'));
  const child = spawn(bin, [], {
    cwd: work,
    stdio: ['ignore', 'inherit', 'inherit'],
    env: {
      ...process.env,
      DATABASE_URL: db.url,
      JWT_SECRET: randomBytes(32).toString('hex'),
      PORT: String(port),
      BACKUP_ENABLED: 'false',
      // A scripted browser sends far more requests from one address than a clerk does; the
      // per-address limit is exercised by the server's own tests.
      RATE_LIMIT: '100000',
      AUTH_BOOTSTRAP_ADMIN_EMAIL: ADMIN.email,
      AUTH_BOOTSTRAP_ADMIN_NAME: ADMIN.name,
      AUTH_BOOTSTRAP_ADMIN_PASSWORD: ADMIN.password,
    },
  });
  const url = `http://127.0.0.1:${port}`;
  const stop = async () => {
    await stopChild(child, 15000);
    db.stop();
    rmSync(work, { recursive: true, force: true });
  };
  try {
    await waitForHealth(url, child, 60);
  } catch (e) {
    await stop();
    throw e;
  }
  return { url, admin: ADMIN, stop };
}
