// Managed installs through the real window: a private HOME with the fake `node` and `npm` of tests/fakes
// on the safe search path, then the install plan, the refusals and one confirmed run over the bridge.
// Usage: node scenario_installs.mjs <path to norvex> <output folder>
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { check, runScenario, safeFixtureDir } from './lib.mjs';

const [binary, outDir] = process.argv.slice(2);
const fakes = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'fakes');

// The safe lookup drops folders below group- or world-writable ones, so HOME lives on a safe chain.
const home = safeFixtureDir('installs');
mkdirSync(join(home, '.local', 'bin'), { recursive: true, mode: 0o700 });
chmodSync(home, 0o700);
for (const name of ['node', 'npm']) {
  const file = join(home, '.local', 'bin', name);
  copyFileSync(join(fakes, `fake_${name}.sh`), file);
  chmodSync(file, 0o755);
}
writeFileSync(join(home, 'fake-npm.conf'), "EXE=codex\nPKG_VERSION=0.46.0\nTOOL='echo codex-cli 0.46.0'\n");
Object.assign(process.env, {
  HOME: home,
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_CACHE_HOME: join(home, 'cache'),
});

const prefix = join(home, '.local', 'share', 'norvex', 'tools');
const npm = join(home, '.local', 'bin', 'npm');
const q = (s) => `'${s.replaceAll("'", "'\\''")}'`;
const expectedCommand = [npm, 'install', '--global', '--prefix', prefix, '--registry', 'https://registry.npmjs.org', '--cache',
  join(prefix, '.npm-cache'), '--userconfig=/dev/null', '--globalconfig=/dev/null/norvex-npmrc', '--ignore-scripts=false',
  '--include=optional', '--engine-strict=true', '--audit=false', '--fund=false', '--update-notifier=false', '@openai/codex@latest']
  .map(q).join(' ');

// A bridge call answered as the page's own JSON text, so key order survives the trip back to the driver.
const TEXT_CALL = `
  const [cmd, args, done] = arguments;
  window.__NORVEX_BRIDGE__.invoke(cmd, args).then((ok) => done(JSON.stringify(ok)), (err) => done('ERR ' + String(err)));`;

runScenario(binary, outDir, async ({ bridge, async: callAsync }) => {
  const planText = await callAsync(TEXT_CALL, ['get_application_install_plan', { appType: 'codex', action: 'install' }]);
  const plan = planText.startsWith('ERR ') ? { err: planText } : { ok: JSON.parse(planText) };
  const p = plan.ok ?? {};
  check(
    'the codex plan is ready with its record keys in order',
    JSON.stringify(Object.keys(p)) === JSON.stringify(['app_type', 'action', 'command', 'package', 'ready', 'reason', 'install_dir', 'warnings']) &&
      p.ready === true && p.reason === null && p.package === '@openai/codex@latest' && p.install_dir === prefix && p.warnings.length === 5,
    JSON.stringify(plan),
  );
  check('the plan shows the exact npm command', p.command === expectedCommand, `${p.command}\n!=\n${expectedCommand}`);
  check('a plan creates nothing', !existsSync(prefix), 'prefix exists');

  writeFileSync(join(home, 'fake-node.conf'), 'NODE_VERSION=v20.11.1\n');
  const claude = await bridge('get_application_install_plan', { appType: 'claude-code', action: 'update' });
  check(
    'claude-code with Node.js 20 is not ready and says why',
    claude.ok?.ready === false && claude.ok?.reason === 'This application requires Node.js 22 or later (detected 20.11.1)' &&
      claude.ok?.action === 'update',
    JSON.stringify(claude),
  );
  const opencode = await bridge('get_application_install_plan', { appType: 'opencode', action: 'install' });
  check('the opencode plan carries seven warnings', opencode.ok?.warnings?.length === 7, JSON.stringify(opencode));
  rmSync(join(home, 'fake-node.conf'));

  const refusals = [
    ['get_application_install_plan', { appType: 'codex', action: 'Install' }, 'Only install and update actions are supported'],
    ['get_application_install_plan', { appType: 'Codex', action: 'install' }, 'Unsupported application type'],
    ['get_application_install_plan', { appType: 'codex' }, 'command get_application_install_plan missing required key action'],
    ['run_application_install', { appType: 'codex', action: 'install', confirmed: false },
      'Explicit confirmation is required before running installation scripts'],
    ['run_application_install', { appType: 'codex', action: 'install' }, 'command run_application_install missing required key confirmed'],
    ['open_application_update', { appType: 'codex' }, '该应用尚无可靠的官方安装包直链，不支持直接下载'],
    ['open_application_update', { appType: 'cursor-desktop' }, '无法重新确认已安装应用，未请求下载安装包'],
  ];
  for (const [cmd, args, text] of refusals) {
    const answer = await bridge(cmd, args);
    check(`${cmd} ${JSON.stringify(args)} is refused`, answer.err === text, JSON.stringify(answer));
  }
  check('a refused run starts nothing', !existsSync(join(home, 'npm-args.txt')), 'npm ran');

  const run = await callAsync(TEXT_CALL, ['run_application_install', { appType: 'codex', action: 'install', confirmed: true }]);
  check(
    'a confirmed run installs and verifies codex',
    run === JSON.stringify({
      success: true,
      version: '0.46.0',
      path: join(prefix, 'bin', 'codex'),
      message: 'Norvex 独立版已安装，并通过可执行文件版本验证。其他安装及原有终端 PATH 未修改。',
    }),
    JSON.stringify(run),
  );
  const npmEnv = existsSync(join(home, 'npm-env.txt')) ? readFileSync(join(home, 'npm-env.txt'), 'utf8') : '';
  check('npm saw only the isolated environment', !npmEnv.includes('XDG_') && npmEnv.includes('LANG=C\n'), npmEnv);

  writeFileSync(join(home, 'fake-npm.conf'), 'EXIT=1\n');
  const failed = await bridge('run_application_install', { appType: 'codex', action: 'update', confirmed: true });
  check(
    'a failing npm is reported without its output',
    failed.ok?.success === false && failed.ok?.message.startsWith('npm installation failed (exit 1).') && !JSON.stringify(failed).includes('SECRET'),
    JSON.stringify(failed),
  );
});
