// Hostile files and calls through the real window: each is answered or refused, and the window lives on.
// An XML Info.plist holding a NUL (which the system property-list library asserts on), a binary one whose
// keys all share one long UTF-16 string, a YAML block header that once looped, a base URL with a huge
// non-ASCII host, and page calls nested far past any reader's limit or holding very many keys.
// Usage: node scenario_hostile_inputs.mjs <path to norvex> <output folder>
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { check, runScenario, safeFixtureDir } from './lib.mjs';

const [binary, outDir] = process.argv.slice(2);

const home = safeFixtureDir('hostile');
chmodSync(home, 0o700);
Object.assign(process.env, {
  HOME: home,
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_CACHE_HOME: join(home, 'cache'),
});

const bundle = (name, executable, plist) => {
  const contents = join(home, 'Applications', `${name}.app`, 'Contents');
  mkdirSync(join(contents, 'MacOS'), { recursive: true, mode: 0o700 });
  writeFileSync(join(contents, 'MacOS', executable), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  writeFileSync(join(contents, 'Info.plist'), plist);
};

// 77 bytes: CFBundleIdentifier "a", NUL, "b".
const nulPlist = Buffer.concat([
  Buffer.from('<plist><dict><key>CFBundleIdentifier</key><string>a'),
  Buffer.from([0]),
  Buffer.from('b</string></dict></plist>'),
]);

// bplist00: a top dictionary of `count` entries whose keys all refer to one UTF-16 string of `units` code
// units, and whose values all refer to the text "1.0".
function sharedKeyPlist(count, units) {
  const dict = Buffer.alloc(4 + 2 * count);
  dict.writeUInt8(0xdf, 0);
  dict.writeUInt8(0x11, 1);
  dict.writeUInt16BE(count, 2);
  dict.fill(1, 4, 4 + count);
  dict.fill(2, 4 + count);
  const key = Buffer.alloc(6 + 2 * units);
  key.writeUInt8(0x6f, 0);
  key.writeUInt8(0x12, 1);
  key.writeUInt32BE(units, 2);
  for (let i = 0; i < units; i += 1) key.writeUInt16BE(0x4e2d, 6 + 2 * i);
  const value = Buffer.from([0x53, ...Buffer.from('1.0')]);
  const header = Buffer.from('bplist00');
  const offsets = [header.length, header.length + dict.length, header.length + dict.length + key.length];
  const tableAt = offsets[2] + value.length;
  const table = Buffer.alloc(12);
  offsets.forEach((o, i) => table.writeUInt32BE(o, 4 * i));
  const trailer = Buffer.alloc(32);
  trailer.writeUInt8(4, 6);
  trailer.writeUInt8(1, 7);
  trailer.writeBigUInt64BE(3n, 8);
  trailer.writeBigUInt64BE(0n, 16);
  trailer.writeBigUInt64BE(BigInt(tableAt), 24);
  return Buffer.concat([header, dict, key, value, table, trailer]);
}

bundle('Hostile', 'Hostile', nulPlist);
bundle('Cursor', 'Cursor', sharedKeyPlist(60000, 100000));

mkdirSync(join(home, '.dsh', 'profiles', 'desktop'), { recursive: true, mode: 0o700 });
writeFileSync(join(home, '.dsh', 'profiles', 'desktop', 'cordis.patch.yml'), 'a: |+2\n  x\n');

// A host of alternating letters and combining marks, 128 KB.
const host = 'a\u0301'.repeat(40000);
mkdirSync(join(home, '.claude'), { recursive: true, mode: 0o700 });
writeFileSync(
  join(home, '.claude', 'settings.json'),
  JSON.stringify({ env: { ANTHROPIC_BASE_URL: `https://${host}/`, ANTHROPIC_MODEL: 'm1' } }),
);

runScenario(binary, outDir, async ({ bridge, async: runAsync }) => {
  const timed = async (name, call) => {
    const started = Date.now();
    const answer = await call();
    console.log(`TIME ${name}: ${Date.now() - started} ms`);
    return answer;
  };

  const apps = await timed('detect_desktop_applications', () => bridge('detect_desktop_applications', {}));
  check('detect_desktop_applications answers', apps.ok !== undefined, JSON.stringify(apps).slice(0, 400));
  const text = JSON.stringify(apps);
  check(
    'the bundle whose Info.plist holds a NUL is skipped with the metadata note',
    !text.includes('Hostile.app') && text.includes('部分应用元数据缺失、格式异常、超限或读取超时，已跳过，发现结果可能不完整'),
    text.slice(0, 600),
  );

  const clients = await timed('detect_clients', () => bridge('detect_clients', {}));
  const rows = clients.ok ?? [];
  check('detect_clients answers with every type', rows.length === 22, JSON.stringify(clients).slice(0, 300));
  const byType = Object.fromEntries(rows.map((r) => [r.client_type, r]));
  check('the Cursor bundle whose keys share one long string has no version', byType.cursor?.version == null, JSON.stringify(byType.cursor));

  const harness = await timed('inspect deepseek-harness', () => bridge('inspect_client_connection', { clientId: byType['deepseek-harness']?.id }));
  check('a YAML block header of |+2 is answered', 'ok' in harness || 'err' in harness, JSON.stringify(harness).slice(0, 300));

  const claude = await timed('inspect claude-code', () => bridge('inspect_client_connection', { clientId: byType['claude-code']?.id }));
  check('a base URL with a 128 KB host is answered', 'ok' in claude || 'err' in claude, JSON.stringify(claude).slice(0, 300));
  check('such a base URL is not reported as a provider address', !JSON.stringify(claude).includes(host.slice(0, 64)), JSON.stringify(claude).slice(0, 300));

  // Built inside the page: nested far past every reader's limit, with a lone surrogate at the bottom.
  const deep = await timed('deep call', () =>
    runAsync(
      `const done = arguments[0]; let v = String.fromCharCode(0xd800);
       for (let i = 0; i < 5000; i += 1) v = [v];
       window.__NORVEX_BRIDGE__.invoke('get_client', { id: v })
         .then((ok) => done({ ok }), (err) => done({ err: typeof err === 'string' ? err : 'not a string: ' + String(err) }));`,
    ),
  );
  check('a call nested past the limit is an argument error naming the key and the command', typeof deep.err === 'string' && deep.err.includes('`id`') && deep.err.includes('get_client'), JSON.stringify(deep).slice(0, 300));

  const wide = await timed('wide call', () =>
    runAsync(
      `const done = arguments[0]; const args = { id: 'no-such-client' };
       for (let i = 0; i < 100000; i += 1) args['k' + i] = i;
       window.__NORVEX_BRIDGE__.invoke('get_client', args)
         .then((ok) => done({ ok }), (err) => done({ err: typeof err === 'string' ? err : 'not a string: ' + String(err) }));`,
    ),
  );
  check('a call with 100,000 argument keys is answered', 'ok' in wide || typeof wide.err === 'string', JSON.stringify(wide).slice(0, 300));

  const after = await bridge('list_model_presets', {});
  check('the window still answers afterwards', Array.isArray(after.ok), JSON.stringify(after).slice(0, 300));
});
