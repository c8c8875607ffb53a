// The history and night report pages in a real browser against the real logger, over a simulated month
// with faulty nights: the week's chart shows a flagged night's dip, the table is the report's, and a
// night opens its history.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startDashboard } from './harness.mjs';

// Night 26 of the month (a few days ago) runs the battery flat and is cut off; others fail otherwise.
const CUT_OFF_NIGHT = 26;
let f;
let from;
let to;
let nights;
before(async () => {
    f = await startDashboard({
        historyArgs: ['--cut-off-nights', String(CUT_OFF_NIGHT), '--lamp-fail-nights', '9,27', '--gap-nights', '14'],
    });
    // Whole nights only: the logger is adding tonight's rows while the tests run.
    const day = (n) => new Date(Date.now() - n * 86400000).toISOString().slice(0, 10);
    from = day(35);
    to = day(2);
    const report = f.cli(['report', '--db', f.db, '--from', from, '--to', to, '--json']);
    assert.equal(report.status, 0, report.stderr);
    nights = JSON.parse(report.stdout);
});
after(async () => {
    if (f)
        await f.stop();
});

function historyQuery(response) {
    const q = new URL(response.url()).searchParams;
    return { from: Number(q.get('from')), to: Number(q.get('to')), width: Number(q.get('width')) };
}

test("the 7-day chart shows a cut-off night's dip in the battery voltage where the report puts the night", async () => {
    const flagged = nights.find((n) => n.flags.includes('cut_off_early'));
    assert.ok(flagged, 'the month has a cut-off night');
    const dusk = Date.parse(flagged.dusk) / 1000;
    const dawn = Date.parse(flagged.dawn) / 1000;
    assert.ok(Date.now() / 1000 - dusk < 7 * 86400, 'the night is within the last 7 days');

    const page = await f.page();
    await page.goto(`${f.url}/#/history`);
    await page.waitForSelector('.lane[data-lane=battery_voltage_v]', { timeout: 20000 });
    const [response] = await Promise.all([
        page.waitForResponse((r) => r.url().includes('/api/history?') && (() => { const q = historyQuery(r); return q.to - q.from === 7 * 86400; })(), { timeout: 20000 }),
        page.getByRole('button', { name: '7 d' }).click(),
    ]);
    assert.equal(response.status(), 200);
    const answer = await response.json();
    const query = historyQuery(response);
    // As many columns as the chart is wide: within the lane's plot, give or take the axis.
    const plotWidth = await page.locator('.lane[data-lane=battery_voltage_v] .u-over').evaluate((e) => e.clientWidth);
    assert.ok(Math.abs(query.width - plotWidth) <= 1, `asked ${query.width} columns for a plot ${plotWidth} px wide`);

    const lows = answer.series.battery_voltage_v.min;
    let low = -1;
    lows.forEach((v, i) => {
        if (v !== null && (low < 0 || v < lows[low]))
            low = i;
    });
    assert.ok(low >= 0);
    assert.ok(answer.t[low] >= dusk - answer.step && answer.t[low] <= dawn, `the week's lowest battery voltage is in the night of ${flagged.date}`);
    assert.ok(lows[low] <= flagged.battery_v_min + 0.005, `${lows[low]} V at most the night's minimum ${flagged.battery_v_min} V`);

    // The pointer on that column shows it: time, mean (min – max).
    await page.waitForTimeout(0);
    await page.waitForFunction(() => document.querySelectorAll('.lane .u-over').length >= 4);
    const box = await page.locator('.lane[data-lane=battery_voltage_v] .u-over').boundingBox();
    // The chart's time axis spans the view asked for.
    const x = box.x + ((answer.t[low] - answer.from) / (answer.to - answer.from)) * box.width;
    await page.mouse.move(x, box.y + box.height / 2);
    const readout = await page.locator('.lane[data-lane=battery_voltage_v] .readout').textContent();
    const m = /\((-?\d+(?:\.\d+)?) V – /.exec(readout);
    assert.ok(m, `a min in the readout "${readout}"`);
    assert.ok(Number(m[1]) <= flagged.battery_v_min + 0.005, `the readout shows the dip: ${readout}`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
});

test('the night report lists the rows of report --json and --csv, its filter picks by flag and its CSV is the command\'s', async () => {
    const csv = f.cli(['report', '--db', f.db, '--from', from, '--to', to, '--csv']);
    assert.equal(csv.status, 0, csv.stderr);
    const [header, ...lines] = csv.stdout.trim().split('\n');
    const columns = header.split(',');

    const page = await f.page();
    await page.goto(`${f.url}/#/nights`);
    await page.fill('input[name=from]', from);
    await page.fill('input[name=to]', to);
    await page.click('form.range button[type=submit]');
    await page.waitForFunction((n) => document.querySelectorAll('table.nights tbody tr').length === n && document.querySelector('form.range'), nights.length, { timeout: 20000 });

    const rows = await page.$$eval('table.nights tbody tr', (trs) =>
        trs.map((tr) => ({
            date: tr.dataset.date,
            cells: Object.fromEntries([...tr.querySelectorAll('td[data-key]')].map((td) => [td.dataset.key, td.textContent.trim()])),
            flags: [...tr.querySelectorAll('[data-flag]')].map((s) => s.dataset.flag),
        })),
    );
    assert.equal(rows.length, lines.length);
    rows.forEach((row, i) => {
        const fields = Object.fromEntries(lines[i].split(',').map((v, k) => [columns[k], v]));
        assert.equal(row.date, nights[i].date);
        assert.deepEqual(row.flags, nights[i].flags, row.date);
        for (const [key, text] of Object.entries(row.cells))
            assert.equal(text, fields[key] === '' ? '–' : fields[key], `${row.date} ${key}`);
    });

    for (const flag of ['cut_off_early', 'not_lit', 'data_missing', 'flagged']) {
        await page.selectOption('select[name=filter]', flag);
        const dates = await page.$$eval('table.nights tbody tr', (trs) => trs.map((tr) => tr.dataset.date));
        const expected = nights.filter((n) => (flag === 'flagged' ? n.flags.length > 0 : n.flags.includes(flag))).map((n) => n.date);
        assert.ok(expected.length > 0, `the month has ${flag} nights`);
        assert.deepEqual(dates, expected, flag);
    }

    const href = await page.getAttribute('a[href^="/api/nights.csv"]', 'href');
    const download = await page.request.get(`${f.url}${href}`);
    assert.equal(download.status(), 200);
    assert.equal(await download.text(), csv.stdout);
    assert.deepEqual(page.errors, []);
    await page.context().close();
});

test('a night opens its history from an hour before dusk to an hour after dawn', async () => {
    const night = nights.find((n) => n.flags.includes('not_lit'));
    const expected = { from: Math.floor(Date.parse(night.dusk) / 1000) - 3600, to: Math.ceil(Date.parse(night.dawn) / 1000) + 3600 };
    const page = await f.page({ width: 360, height: 740 });
    await page.goto(`${f.url}/#/nights`);
    await page.fill('input[name=from]', from);
    await page.fill('input[name=to]', to);
    await page.click('form.range button[type=submit]');
    const row = page.locator(`table.nights tr[data-date="${night.date}"]`);
    await row.waitFor({ timeout: 20000 });
    const [response] = await Promise.all([
        page.waitForResponse((r) => r.url().includes('/api/history?'), { timeout: 20000 }),
        row.locator('td[data-key=night_hours]').click(),
    ]);
    const q = historyQuery(response);
    assert.deepEqual({ from: q.from, to: q.to }, expected);
    assert.equal(new URL(page.url()).hash, `#/history?from=${expected.from}&to=${expected.to}`);
    await page.waitForSelector('.lane[data-lane=load_power_w]', { timeout: 20000 });
    assert.deepEqual(page.errors, []);
    await page.context().close();
});
