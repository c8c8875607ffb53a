// Takes the web dashboard's screenshots for docs/: the live page, the history (7 days, with a cut-off
// night) and the night report, at phone (360x740) and desktop (1280x800) size, light and dark, from the
// real logger over a simulated month. Run by docs/web-screenshots.sh.
//   node tests/web/screenshots.mjs OUT_DIR
import { join, resolve } from 'node:path';
import { startDashboard } from './harness.mjs';

const out = resolve(process.argv[2] || 'docs');
const f = await startDashboard({
    historyArgs: ['--cut-off-nights', '26', '--lamp-fail-nights', '9,27', '--gap-nights', '14', '--day-lamp-nights', '22'],
});
try {
    for (const [width, height] of [[360, 740], [1280, 800]]) {
        for (const scheme of ['light', 'dark']) {
            const page = await f.page({ width, height, scheme });
            const shot = (name) => page.screenshot({ path: join(out, `web-${name}-${width}x${height}-${scheme}.png`) });

            await page.goto(`${f.url}/#/live`);
            await page.waitForSelector('.freshness[data-state=fresh]', { timeout: 20000 });
            // A minute of readings in the strip charts.
            await page.waitForTimeout(60000 / (width === 360 && scheme === 'light' ? 1 : 4));
            await shot('live');

            await page.goto(`${f.url}/#/history`);
            await page.waitForSelector('.lane[data-lane=battery_voltage_v]', { timeout: 20000 });
            await Promise.all([
                page.waitForResponse((r) => r.url().includes('/api/history?'), { timeout: 20000 }),
                page.getByRole('button', { name: '7 d' }).click(),
            ]);
            await page.waitForTimeout(500);
            await shot('history');

            await page.goto(`${f.url}/#/nights`);
            await page.waitForSelector('table.nights tbody tr', { timeout: 20000 });
            await shot('nights');
            await page.context().close();
        }
    }
} finally {
    await f.stop();
}
