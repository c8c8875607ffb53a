// Takes the web dashboard's screenshots for docs/: the live page, the history (7 days, with a cut-off
// night) and the night report, on a phone (360 px wide) and a desktop (1280x800), light,
// and a few of them dark, from the real logger over a simulated month. Run by docs/web-screenshots.sh.
//   node tests/web/screenshots.mjs OUT_DIR
import { join, resolve } from 'node:path';
import { startDashboard } from './harness.mjs';

const out = resolve(process.argv[2] || 'docs');
const SIZES = { phone: { width: 360, height: 740 }, desktop: { width: 1280, height: 800 } };
// [page, size, scheme]
const SHOTS = [
    ['live', 'phone', 'light'], ['live', 'desktop', 'light'], ['live', 'phone', 'dark'],
    ['history', 'phone', 'light'], ['history', 'desktop', 'light'], ['history', 'desktop', 'dark'],
    ['nights', 'phone', 'light'], ['nights', 'desktop', 'light'], ['nights', 'phone', 'dark'],
];

const f = await startDashboard({
    historyArgs: ['--cut-off-nights', '26', '--lamp-fail-nights', '9,27', '--gap-nights', '14', '--day-lamp-nights', '22'],
});
try {
    // One page throughout, so that the strip charts keep the readings they gathered.
    const page = await f.page(SIZES.phone);
    await page.goto(`${f.url}/#/live`);
    await page.waitForSelector('.freshness[data-state=fresh]', { timeout: 20000 });
    await page.waitForTimeout(90000); // a minute and a half of readings in the strip charts
    for (const name of ['live', 'history', 'nights']) {
        await page.goto(`${f.url}/#/${name}`);
        if (name === 'history') {
            await page.waitForSelector('.lane[data-lane=battery_voltage_v]', { timeout: 20000 });
            await Promise.all([
                page.waitForResponse((r) => r.url().includes('/api/history?'), { timeout: 20000 }),
                page.getByRole('button', { name: '7 d' }).click(),
            ]);
        }
        if (name === 'nights')
            await page.waitForSelector('table.nights tbody tr', { timeout: 20000 });
        for (const [shot, size, scheme] of SHOTS.filter(([n]) => n === name)) {
            await page.setViewportSize(SIZES[size]);
            await page.emulateMedia({ colorScheme: scheme });
            // The history asks again for the new width; the charts draw in the new colours.
            await page.waitForTimeout(name === 'history' ? 2000 : 700);
            const file = join(out, `web-${shot}-${size}${scheme === 'dark' ? '-dark' : ''}.png`);
            // A phone's whole live page and history (both are a few screens); the nights' first screen.
            await page.screenshot({ path: file, fullPage: size === 'phone' && name !== 'nights' });
            console.log(file);
        }
    }
    if (page.errors.length)
        throw new Error(`the page failed: ${page.errors.join('; ')}`);
} finally {
    await f.stop();
}
