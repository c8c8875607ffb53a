// How fast the web dashboard is in a real browser (Debian's chromium, headless), against a running logger
// or, without URL, against one it starts itself with the simulator (and a few days of history):
//   - first load, with an empty cache each time (median and worst of LOADS loads): from navigation to the
//     page drawn and working, and to the live page showing a current reading (goal: 1 s); and the bytes
//     the server sent for it (index.html and what it loads, compressed as sent; goal: 100 KB);
//   - sample to browser: for each reading pushed during SECONDS, the page's clock at arrival less the
//     moment the controller's answer came (answer_ms, stamped by the logger; one clock on loopback),
//     p50 / p99 / max (goal: p99 within 1 s).
//
//   node bench/web_page_timing.mjs BUILD [URL|-] [SECONDS] [LOADS]
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

const [buildArg, urlArg = '-', seconds = '60', loads = '10'] = process.argv.slice(2);
if (!buildArg) {
    console.error('usage: node bench/web_page_timing.mjs BUILD [URL|-] [SECONDS] [LOADS]');
    process.exit(2);
}
const build = resolve(buildArg);
const modules = join(build, 'web/npm/node_modules');
const { chromium } = createRequire(join(modules, 'playwright-core/package.json'))('playwright-core');

let dashboard = null;
let base = urlArg.replace(/\/$/, '');
if (urlArg === '-') {
    process.env.AMBREVO_CLI = join(build, 'cli/ambrevo-cli');
    process.env.AMBREVO_SIM = join(build, 'sim/ambrevo-sim');
    process.env.AMBREVO_WEB_NODE_MODULES = modules;
    const { startDashboard } = await import('../tests/web/harness.mjs');
    dashboard = await startDashboard({ days: 2 });
    base = dashboard.url;
    console.log(`logger and simulator started: ${base}`);
}
const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
});
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
const ms = (list) => `median ${pct(list, 50)} ms, worst ${list[list.length - 1]} ms`;

try {
    const drawn = [];
    const current = [];
    let bytes = null;
    for (let i = 0; i < Number(loads); ++i) {
        const ctx = await browser.newContext({ viewport: { width: 360, height: 740 } });
        const page = await ctx.newPage();
        const files = [];
        page.on('requestfinished', (r) => {
            if (!new URL(r.url()).pathname.startsWith('/api/'))
                files.push(r);
        });
        // Times from the browser's own start of the navigation (performance.now()), checked every frame,
        // so that what the test driver spends on its side does not count.
        await page.goto(`${base}/#/live`, { waitUntil: 'commit' });
        drawn.push(Math.round(await (await page.waitForFunction(() => document.querySelector('header.top nav a') && performance.now(), null, { timeout: 20000 })).jsonValue()));
        current.push(Math.round(await (await page.waitForFunction(() => document.querySelector('.freshness[data-state=fresh]') && performance.now(), null, { timeout: 20000 })).jsonValue()));
        if (bytes === null) {
            const sizes = await Promise.all(files.map(async (r) => [new URL(r.url()).pathname, (await r.sizes()).responseBodySize]));
            bytes = sizes;
        }
        await ctx.close();
    }
    drawn.sort((a, b) => a - b);
    current.sort((a, b) => a - b);
    console.log(`first load, page drawn and working: ${ms(drawn)} over ${drawn.length} loads`);
    console.log(`first load, a current reading shown: ${ms(current)} (goal <= 1000 ms)`);
    const total = bytes.reduce((n, [, b]) => n + b, 0);
    console.log(`first load bytes as sent: ${bytes.map(([p, b]) => `${p} ${b} B`).join(', ')}; total ${total} B (goal <= 100000 B)`);

    const ctx = await browser.newContext();
    const page = await ctx.newPage();
    await page.goto(`${base}/#/live`);
    const latencies = await page.evaluate(
        (span) =>
            new Promise((done) => {
                const seen = [];
                const source = new EventSource('/api/live/stream');
                let first = true;
                source.addEventListener('reading', (e) => {
                    const r = JSON.parse(e.data);
                    // The first event is the latest reading as the stream opens, not a fresh push.
                    if (!first && typeof r.answer_ms === 'number')
                        seen.push(Date.now() - r.answer_ms);
                    first = false;
                });
                setTimeout(() => {
                    source.close();
                    done(seen);
                }, span);
            }),
        Number(seconds) * 1000,
    );
    await ctx.close();
    latencies.sort((a, b) => a - b);
    if (!latencies.length)
        console.log('sample to browser: no reading arrived');
    else
        console.log(`sample to browser: p50 ${pct(latencies, 50)} ms, p99 ${pct(latencies, 99)} ms, max ${latencies[latencies.length - 1]} ms over ${latencies.length} readings (goal p99 <= 1000 ms)`);
} finally {
    await browser.close();
    if (dashboard)
        await dashboard.stop();
}
