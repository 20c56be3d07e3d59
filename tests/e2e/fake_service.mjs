// The fake Norvex service (or another fake HTTPS server that speaks its start-up line) for a scenario: HTTPS
// on a free port with its own CA made in `dir`, and its control requests. It ends with the scenario.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

// `script` makes its CA in `dir`, prints "READY <port>" and serves until its standard input closes.
export async function startHttpsFake(script, dir) {
  const fake = spawn('python3', [script, dir], { stdio: ['pipe', 'pipe', 'inherit'] });
  process.on('exit', () => {
    fake.stdin.end();
    fake.kill('SIGTERM');
  });
  const port = await new Promise((done, fail) => {
    let seen = '';
    fake.stdout.on('data', (chunk) => {
      seen += chunk;
      const ready = /READY (\d+)\n/.exec(seen);
      if (ready) done(Number(ready[1]));
    });
    fake.once('exit', (code) => fail(new Error(`${script} ended (${code}) before it was ready`)));
  });
  const origin = `https://127.0.0.1:${port}`;
  const caFile = join(dir, 'ca.pem');
  const ca = readFileSync(caFile);
  const control = (method, path, body) =>
    new Promise((done, fail) => {
      const req = httpsRequest(`${origin}${path}`, { method, ca, headers: { 'Content-Type': 'application/json' } }, (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => (text += c));
        res.on('end', () => done(JSON.parse(text)));
      });
      req.on('error', fail);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  return { origin, caFile, control };
}

export function startFakeService(dir) {
  return startHttpsFake(fileURLToPath(new URL('../fakes/norvex_service.py', import.meta.url)), dir);
}
