// What the browser tests of the web dashboard run against: the simulator on a pseudo-terminal, a data.db
// with a simulated month, the real logger serving the dashboard on a free loopback port, and Debian's
// chromium driven by playwright-core. Everything is started by the test and stopped by it; every wait is
// for a condition with a deadline.
//
// The build hands the paths over in the environment: AMBREVO_CLI, AMBREVO_SIM, AMBREVO_WEB_NODE_MODULES
// (the build folder's npm install, where playwright-core is).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const CLI = process.env.AMBREVO_CLI;
export const SIM = process.env.AMBREVO_SIM;
const MODULES = process.env.AMBREVO_WEB_NODE_MODULES;
if (!CLI || !SIM || !MODULES)
    throw new Error('AMBREVO_CLI, AMBREVO_SIM and AMBREVO_WEB_NODE_MODULES must be set (ctest sets them)');
const { chromium } = createRequire(join(MODULES, 'playwright-core', 'package.json'))('playwright-core');

export const USER = 'anna';
export const PASSWORD = 'correct horse battery staple';

// Polls `check` until it gives something truthy, or fails after `ms` saying what it waited for.
export async function waitFor(what, check, ms = 10000, everyMs = 100) {
    const end = Date.now() + ms;
    let last;
    for (;;) {
        try {
            const v = await check();
            if (v)
                return v;
        } catch (e) {
            last = e;
        }
        if (Date.now() > end)
            throw new Error(`timed out after ${ms} ms waiting for ${what}${last ? `: ${last.message}` : ''}`);
        await new Promise((r) => setTimeout(r, everyMs));
    }
}

function freePort() {
    return new Promise((resolve, reject) => {
        const s = createServer();
        s.once('error', reject);
        s.listen(0, '127.0.0.1', () => {
            const { port } = s.address();
            s.close(() => resolve(port));
        });
    });
}

// A child whose standard error (and output) are kept, for waiting on a line and for failure messages.
function child(cmd, args, env) {
    const p = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    const out = { text: '', err: '' };
    p.stdout.on('data', (d) => (out.text += d));
    p.stderr.on('data', (d) => (out.err += d));
    p.exited = new Promise((resolve) => p.once('exit', (code, signal) => resolve({ code, signal })));
    p.output = out;
    return p;
}

async function stop(p) {
    if (!p || p.exitCode !== null || p.signalCode !== null)
        return;
    p.kill('SIGTERM');
    const done = await Promise.race([p.exited, new Promise((r) => setTimeout(() => r(null), 10000))]);
    if (!done) {
        p.kill('SIGKILL');
        await p.exited;
    }
}

// The fixture of one test file: the simulator, `days` of history in data.db (a month unless the file
// needs less), the logger with the dashboard and a browser. `historyArgs` picks the faults of the nights
// (the simulator's history options).
export async function startDashboard({ days = 30, historyArgs = [], loggerArgs = [] } = {}) {
    const dir = mkdtempSync(join(tmpdir(), 'ambrevo-web-'));
    const env = { XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: join(dir, 'config'), QT_LOGGING_RULES: 'ambrevo.*.warning=true' };
    const f = { dir, env, db: join(dir, 'data.db'), link: join(dir, 'com7'), wireLog: join(dir, 'wire.log'), users: join(dir, 'web-users') };

    const written = spawnSync(SIM, ['--write-history', f.db, '--days', String(days), '--seed', '7', ...historyArgs], { env: { ...process.env, ...env }, timeout: 120000 });
    if (written.status !== 0)
        throw new Error(`ambrevo-sim --write-history failed: ${written.stderr}`);
    const passwd = spawnSync(CLI, ['web', 'passwd', USER, '--users', f.users], { input: `${PASSWORD}\n`, env: { ...process.env, ...env }, timeout: 60000 });
    if (passwd.status !== 0)
        throw new Error(`ambrevo-cli web passwd failed: ${passwd.stderr}`);

    f.sim = child(SIM, ['--link', f.link, '--seed', '3', '--wire-log', f.wireLog], env);
    await waitFor('the simulator to make its pseudo-terminal', () => f.sim.output.text.includes('\n') && existsSync(f.link));

    f.port = await freePort();
    f.logger = child(CLI, ['log', '--port', f.link, '--db', f.db, '--http', `127.0.0.1:${f.port}`, '--http-users', f.users, ...loggerArgs], env);
    const url = await waitFor(
        'the logger to say where the dashboard is',
        () => {
            if (f.logger.exitCode !== null)
                throw new Error(`the logger exited ${f.logger.exitCode}: ${f.logger.output.err}`);
            const m = /web dashboard at (http:\/\/\S+)/.exec(f.logger.output.err);
            return m && m[1].replace(/\/$/, '');
        },
        20000,
    );
    f.url = url;

    f.browser = await chromium.launch({
        executablePath: '/usr/bin/chromium',
        // As root without a sandbox; nothing that would reach out of this machine.
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync'],
    });
    f.page = async ({ width = 1280, height = 800, scheme = 'light' } = {}) => {
        const ctx = await f.browser.newContext({ viewport: { width, height }, colorScheme: scheme });
        const page = await ctx.newPage();
        page.errors = [];
        page.on('pageerror', (e) => page.errors.push(e.message));
        // What the server's Content-Security-Policy blocked (an inline style, a script from elsewhere).
        page.on('console', (m) => {
            if (m.type() === 'error' && /Content Security Policy/i.test(m.text()))
                page.errors.push(m.text());
        });
        return page;
    };
    f.cli = (args) => spawnSync(CLI, args, { env: { ...process.env, ...env }, timeout: 60000, encoding: 'utf8' });
    // The simulator takes fault switches on its standard input ("silent on").
    f.simSay = (line) => f.sim.stdin.write(`${line}\n`);
    // The write frames the controller received (type 6), as the wire log has them.
    f.writes = () => (existsSync(f.wireLog) ? readFileSync(f.wireLog, 'utf8').split('\n').filter((l) => l.startsWith('> A5 06 ')) : []);
    f.stopLogger = () => stop(f.logger);
    f.stop = async () => {
        if (f.browser)
            await f.browser.close().catch(() => {});
        await stop(f.logger);
        if (f.sim && f.sim.exitCode === null)
            f.sim.stdin.write('quit\n');
        await stop(f.sim);
        rmSync(dir, { recursive: true, force: true });
    };
    return f;
}

// Signs in through the page's own form (on the settings page, where a change needs it).
export async function signIn(page, url) {
    await page.goto(`${url}/#/settings`);
    await page.fill('form.signin input[name=user]', USER);
    await page.fill('form.signin input[name=password]', PASSWORD);
    await page.click('form.signin button[type=submit]');
    await page.waitForSelector('form.settings', { timeout: 15000 });
}

// The page is no wider than its screen: nothing to scroll sideways.
export async function horizontalOverflow(page) {
    return page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
}
