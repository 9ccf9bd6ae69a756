// Helpers shared by the scripts that start a server for a test run (the browser tests and the
// API checks): node's own modules only, so either package can import it by path.
import { createServer } from 'node:net';

// A loopback port free at the moment of asking.
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Waits until `url`/health answers 200; fails early when `child` (if given) has exited.
export async function waitForHealth(url, child, seconds) {
  const deadline = Date.now() + seconds * 1000;
  while (Date.now() < deadline) {
    if (child && child.exitCode !== null) throw new Error(`server exited with code ${child.exitCode}`);
    try {
      if ((await fetch(url + '/health')).ok) return;
    } catch {
      /* not listening yet */
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`server at ${url} did not answer /health within ${seconds} s`);
}

// Stops a child process: SIGTERM, then SIGKILL when it has not exited within `graceMs`.
export async function stopChild(child, graceMs) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  await new Promise((r) => {
    const t = setTimeout(() => {
      child.kill('SIGKILL');
      r();
    }, graceMs);
    child.once('exit', () => {
      clearTimeout(t);
      r();
    });
  });
}
