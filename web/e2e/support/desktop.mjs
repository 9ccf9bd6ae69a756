// The desktop host run headless on a fresh data directory of its own, as a new install starts:
// its own embedded database, no account yet. Ports are picked free on loopback.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { freePort, stopChild } from '../../../scripts/lib/stack.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

export function desktopBinary() {
  const p = process.env.DORVEX_DESKTOP_BIN ?? join(repo, 'build', 'dorvex-desktop');
  return existsSync(p) ? p : null;
}

export async function startDesktop() {
  const bin = desktopBinary();
  if (!bin) throw new Error('dorvex-desktop is not built');
  const root = mkdtempSync(join(tmpdir(), 'dorvex-e2e-desktop-'));
  // The database server runs as an unprivileged user when the host runs as root: it must be able
  // to reach the data directory inside this folder.
  chmodSync(root, 0o755);
  const port = await freePort();
  const pgPort = await freePort();
  let output = '';
  const child = spawn(bin, ['--headless'], {
    cwd: root,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: root,
      DORVEX_DATA_DIR: join(root, 'data'),
      PORT: String(port),
      DORVEX_PG_PORT: String(pgPort),
    },
  });
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const url = `http://127.0.0.1:${port}`;
  const stop = async () => {
    await stopChild(child, 30000);
    rmSync(root, { recursive: true, force: true });
  };
  const deadline = Date.now() + 120_000;
  while (!output.includes('is ready at')) {
    if (child.exitCode !== null) {
      await stop();
      throw new Error(`dorvex-desktop exited with ${child.exitCode}:\n${output.slice(-4000)}`);
    }
    if (Date.now() > deadline) {
      await stop();
      throw new Error(`dorvex-desktop was not ready within 120 s:\n${output.slice(-4000)}`);
    }
    await new Promise((r) => setTimeout(r, 250));
  }
  return { url, stop, output: () => output };
}

// A real PNG (a filled square) for upload tests.
export function pngSquare(size = 48, rgb = [243, 82, 28]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // truecolour
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: size }, () => rgb).flat())]);
  const raw = Buffer.concat(Array.from({ length: size }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
