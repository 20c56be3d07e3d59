// The restart, pairing and Antigravity launch commands through the real window. The private HOME holds
// Claude, Codex and OpenCode Desktop bundles; this Linux machine has no osascript or codesign, so each
// command reaches its system program, finds none and answers with its own refusal, touching nothing.
// Usage: node scenario_launches.mjs <path to norvex> <output folder>
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { check, runScenario, startPrivateKeyring } from './lib.mjs';

const [binary, outDir] = process.argv.slice(2);
const home = process.env.HOME;

const write = (path, text, mode = 0o644) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
  chmodSync(path, mode);
};
const plist = (id, exe, version) =>
  `<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>${id}</string>` +
  `<key>CFBundleExecutable</key><string>${exe}</string><key>CFBundleName</key><string>${exe}</string>` +
  `<key>CFBundleShortVersionString</key><string>${version}</string></dict></plist>\n`;
const apps = join(home, 'Applications');
write(join(apps, 'Claude.app/Contents/MacOS/Claude'), '#!/bin/sh\nexit 0\n', 0o755);
write(join(apps, 'Codex.app/Contents/Info.plist'), plist('com.openai.codex', 'Codex', '26.1'));
write(join(apps, 'Codex.app/Contents/MacOS/Codex'), '#!/bin/sh\nexit 0\n', 0o755);
write(join(apps, 'OpenCode.app/Contents/Info.plist'), plist('ai.opencode.desktop', 'OpenCode', '2.1.0'));
write(join(apps, 'OpenCode.app/Contents/MacOS/OpenCode'), '#!/bin/sh\nexit 0\n', 0o755);
write(join(apps, 'OpenCode.app/Contents/Resources/opencode-cli'), '#!/bin/sh\nexit 0\n', 0o755);

startPrivateKeyring();

runScenario(binary, outDir, async ({ bridge }) => {
  const answers = [
    ['restart_claude_desktop', {}, { err: 'Claude 未正常退出或重启被取消。配置已保留，请保存内容后手动退出并重开；不会强制结束进程。' }],
    ['restart_codex_desktop', {}, { err: '无法验证 Codex Desktop 官方签名，未启动或传入接入凭据。' }],
    ['pair_opencode_desktop', {}, { err: '无法验证 OpenCode Desktop 安装包的签名，未启动。' }],
    ['launch_antigravity_cli', { owner: "someone's" }, { err: 'DESKTOP_AUTH_REQUIRED' }],
    ['launch_antigravity_cli', {}, { err: 'command launch_antigravity_cli missing required key owner' }],
  ];
  for (const [cmd, args, expected] of answers) {
    const got = await bridge(cmd, args);
    check(`${cmd} ${JSON.stringify(args)}`, JSON.stringify(got) === JSON.stringify(expected), JSON.stringify(got));
  }
});
