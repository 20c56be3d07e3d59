// Signed-out answers of the account commands through the real window, with a private Secret Service.
// Usage: node scenario_account.mjs <path to norvex> <output folder>
import { check, runScenario, startPrivateKeyring } from './lib.mjs';

const [binary, outDir] = process.argv.slice(2);

startPrivateKeyring();

runScenario(binary, outDir, async ({ bridge }) => {
  const answers = [
    ['desktop_local_owner', {}, { ok: null }],
    ['desktop_account', {}, { err: 'DESKTOP_AUTH_REQUIRED' }],
    ['desktop_models', {}, { err: 'DESKTOP_AUTH_REQUIRED' }],
    ['desktop_usage', { page: 0, pageSize: 10 }, { err: '无效分页参数。' }],
    ['desktop_usage', { page: 1, pageSize: 101, owner: null }, { err: '无效分页参数。' }],
    ['desktop_usage', { page: 1, pageSize: 10 }, { err: 'DESKTOP_AUTH_REQUIRED' }],
    ['desktop_login_poll', {}, { err: 'DESKTOP_NO_PENDING_LOGIN' }],
    ['desktop_login_two_factor', { code: '123456' }, { err: 'DESKTOP_NO_PENDING_TWO_FACTOR' }],
    ['desktop_login_two_factor', { code: '' }, { err: '无效二次验证码。' }],
    ['desktop_login_cancel', {}, { ok: null }],
    ['desktop_logout', {}, { ok: null }],
    ['desktop_login_password', { username: '   ', password: 'secret-password' }, { err: '无效账号或密码。' }],
    ['desktop_register', { email: 'a@b.c', password: 'short', code: '123456' }, { err: '请填写有效邮箱、8 至 128 位密码和 6 位验证码。' }],
    ['desktop_register_verification', { email: 'nobody' }, { err: '请填写有效邮箱。' }],
    ['desktop_login_start', { mode: 'Google' }, { err: 'Norvex 返回的数据不符合安全契约。' }],
  ];
  for (const [cmd, args, expected] of answers) {
    const got = await bridge(cmd, args);
    check(`${cmd} ${JSON.stringify(args)} signed out`, JSON.stringify(got) === JSON.stringify(expected), JSON.stringify(got));
    check(`${cmd} answers carry no password`, !JSON.stringify(got).includes('secret-password'), JSON.stringify(got));
  }
  const page = await bridge('desktop_open_website', { page: 'Console' });
  check('an unknown website page is an argument error', String(page.err).startsWith('invalid args `page` for command `desktop_open_website`'), JSON.stringify(page));
  const missing = await bridge('desktop_usage', { page: 1 });
  check('desktop_usage needs pageSize', page.err !== undefined && missing.err === 'command desktop_usage missing required key pageSize', JSON.stringify(missing));
  const connect = await bridge('desktop_connect', {});
  check('desktop_connect needs its arguments', connect.err === 'command desktop_connect missing required key clientId', JSON.stringify(connect));
});
