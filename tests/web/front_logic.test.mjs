// The dashboard's page logic that needs no browser: how numbers are rounded, when readings stop being
// current, what the strip charts keep, how the history view moves and what the links and requests say.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { shownNumber } from '../../web/src/format.js';
import { createStrip, freshness, FRESH_MS } from '../../web/src/livefeed.js';
import { exportUrl, hashFor, historyRange, parseHash } from '../../web/src/route.js';
import { bridgedGap, historyUrl, laneColumns, MIN_SPAN, pan, selection, zoom } from '../../web/src/histview.js';
import { nightHistoryHash, shownNights } from '../../web/src/nightlist.js';
import { changedSettings } from '../../web/src/settingform.js';

test('numbers show with the desktop dashboard decimals, a decimal half rounded away from zero', () => {
    // [value as the JSON carries it, its decimals, decimals shown, text]
    const cases = [
        [102.85, 2, 1, '102.9'], // 102.8499... as a double: rounding the number would show 102.8
        [0.25, 2, 1, '0.3'],
        [-0.25, 2, 1, '-0.3'],
        [-0.04, 2, 1, '0.0'], // no "-0.0"
        [12.1, 1, 1, '12.1'],
        [13, 1, 1, '13.0'],
        [320, 0, 0, '320'],
        [1555.749, 3, 1, '1555.7'],
        [0.05, 3, 1, '0.1'],
        [null, 1, 1, '–'],
        [undefined, 2, 1, '–'],
    ];
    for (const [value, decimals, shown, text] of cases)
        assert.equal(shownNumber(value, decimals, shown), text, `${value} (${decimals} -> ${shown})`);
});

test('readings are current for 3 s after the controller answered, and never while the link or stream is down', () => {
    const up = { streamUp: true, linkUp: true, freshAt: 1000 };
    const cases = [
        [up, 1000 + FRESH_MS - 1, 'fresh'],
        [up, 1000 + FRESH_MS, 'late'],
        [{ ...up, freshAt: null }, 1000, 'late'], // connected, no reading yet
        [{ ...up, linkUp: false }, 1001, 'down'],
        [{ ...up, streamUp: false }, 1001, 'down'],
        [{ ...up, linkUp: null }, 1001, 'fresh'], // before the first link event, the reading decides
    ];
    for (const [state, now, expected] of cases)
        assert.equal(freshness(state, now), expected, JSON.stringify({ state, now }));
});

test('the strip keeps the last minutes, shows a gap where readings were missed and takes a repeated reading once', () => {
    const strip = createStrip(['a', 'b'], 10);
    assert.equal(strip.push(100, { a: 1, b: 2 }), true);
    assert.equal(strip.push(101, { a: 3 }), true);
    assert.equal(strip.push(101, { a: 9, b: 9 }), false); // a new stream starts with the latest reading
    assert.equal(strip.push(105, { a: 5, b: 6 }), true);
    assert.deepEqual(strip.columns, [
        [100, 101, 102, 105],
        [1, 3, null, 5],
        [2, null, null, 6],
    ]);
    strip.push(112, { a: 7, b: 8 }); // 10 s window: what is at or before 102 goes
    assert.deepEqual(strip.columns[0], [105, 106, 112]);
    assert.deepEqual(strip.columns[1], [5, null, 7]);
});

test('the strip starts with the minutes before the first reading, from the history, where it has data', () => {
    const strip = createStrip(['a'], 10);
    strip.push(110, { a: 9 });
    // History columns up to the first reading: empty columns stay out, a gap in them stays a gap.
    assert.equal(strip.prefill([100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110], [[null, 1, 2, null, null, null, null, 7, 8, 9, 99]]), true);
    assert.deepEqual(strip.columns, [
        [101, 102, 103, 107, 108, 109, 110],
        [1, 2, null, 7, 8, 9, 9],
    ]);
    assert.equal(strip.prefill([50], [[1]]), false); // older than the window: nothing to add
    assert.equal(strip.columns[0][0], 101);
    strip.push(111, { a: 10 });
    assert.deepEqual(strip.columns[0], [102, 103, 107, 108, 109, 110, 111]);
});

test('the hash names the page and the history span; anything else opens the live page', () => {
    assert.deepEqual(parseHash('#/history?from=100&to=200'), { page: 'history', params: { from: '100', to: '200' } });
    assert.deepEqual(parseHash('#/nights/'), { page: 'nights', params: {} });
    assert.deepEqual(parseHash('#/nowhere'), { page: 'live', params: {} });
    assert.deepEqual(parseHash(''), { page: 'live', params: {} });
    assert.deepEqual(historyRange({ from: '100', to: '200' }), { from: 100, to: 200 });
    for (const broken of [{ from: '200', to: '100' }, { from: '1.5', to: '9' }, { from: 'x', to: '9' }, { to: '9' }, {}])
        assert.equal(historyRange(broken), null, JSON.stringify(broken));
    assert.equal(hashFor('history', { from: 1, to: 2 }), '#/history?from=1&to=2');
});

test('zoom keeps the moment it zooms around in place and stops at the narrowest span', () => {
    assert.deepEqual(zoom({ from: 0, to: 1000 }, 0.5), { from: 250, to: 750 });
    assert.deepEqual(zoom({ from: 0, to: 1000 }, 0.5, 100), { from: 50, to: 550 });
    assert.deepEqual(zoom({ from: 0, to: 1000 }, 2, 1000), { from: -1000, to: 1000 });
    assert.deepEqual(zoom({ from: 1000, to: 1200 }, 0.1), { from: 1040, to: 1040 + MIN_SPAN });
});

test('pan moves by a share of the span, never past now', () => {
    assert.deepEqual(pan({ from: 0, to: 1000 }, -0.5, 5000), { from: -500, to: 500 });
    assert.deepEqual(pan({ from: 0, to: 1000 }, 0.5, 1200), { from: 200, to: 1200 });
    assert.deepEqual(pan({ from: 0, to: 1000 }, 0.5, 900), { from: 0, to: 1000 });
});

test('a drag zooms to the span it marked, in either direction; a click does not', () => {
    assert.deepEqual(selection(5000.4, 1000.6), { from: 1000, to: 5001 });
    assert.equal(selection(1000, 1010), null);
    assert.deepEqual(selection(1000, 1060), { from: 970, to: 970 + MIN_SPAN });
});

test('a history request asks for as many columns as the chart has pixels, within what the server takes', () => {
    const q = (url) => Object.fromEntries(new URL(url, 'http://box').searchParams);
    assert.deepEqual(q(historyUrl({ from: 10, to: 20 }, 612.4)), { from: '10', to: '20', width: '612' });
    assert.equal(q(historyUrl({ from: 10, to: 20 }, 3)).width, '16');
    assert.equal(q(historyUrl({ from: 10, to: 20 }, 9000)).width, '4096');
    assert.equal(q(historyUrl({ from: 10, to: 20 }, 100, ['a_v', 'b_w'])).fields, 'a_v,b_w');
});

test('a lane leaves out columns between the rows it is made of, and breaks its line only at a gap in the data', () => {
    // Columns of 20 s over minute rows: two of three are empty without a gap in the data.
    const answer = { step: 20, source: 'minute' };
    assert.equal(bridgedGap(answer), 140);
    assert.equal(bridgedGap({ step: 3600, source: 'hour' }), 3 * 3600);
    assert.equal(bridgedGap({ step: 2, source: 'raw' }), 6);
    const t = [0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 400, 420];
    const v = (x) => t.map((_, i) => (x.includes(i) ? i : null));
    const filled = [0, 3, 6, 9, 10];
    const series = { min: v(filled), max: v(filled), mean: v(filled) };
    assert.deepEqual(laneColumns(t, series, bridgedGap(answer)), [
        [0, 60, 120, 180, 399, 400],
        [0, 3, 6, 9, null, 10],
        [0, 3, 6, 9, null, 10],
        [0, 3, 6, 9, null, 10],
    ]);
    assert.deepEqual(laneColumns([], { min: [], max: [], mean: [] }, 60), [[], [], [], []]);
});

test('a night links to its history from an hour before dusk to an hour after dawn; the filter picks by flag', () => {
    const night = { date: '2026-12-12', dusk: '2026-12-12T17:59:56+01:00', dawn: '2026-12-13T06:00:06+01:00', flags: ['cut_off_early'] };
    const dusk = Date.UTC(2026, 11, 12, 16, 59, 56) / 1000;
    const dawn = Date.UTC(2026, 11, 13, 5, 0, 6) / 1000;
    assert.equal(nightHistoryHash(night), `#/history?from=${dusk - 3600}&to=${dawn + 3600}`);
    assert.equal(nightHistoryHash({ ...night, dawn: null }), null);
    const nights = [night, { date: 'a', flags: [] }, { date: 'b', flags: ['not_lit', 'data_missing'] }];
    const dates = (filter) => shownNights(nights, filter).map((n) => n.date);
    assert.deepEqual(dates('all'), ['2026-12-12', 'a', 'b']);
    assert.deepEqual(dates('flagged'), ['2026-12-12', 'b']);
    assert.deepEqual(dates('data_missing'), ['b']);
    assert.deepEqual(dates('on_in_daylight'), []);
});

test('only settings whose input differs from what was read are sent, as text', () => {
    const settings = [
        { key: 'low_voltage_point', kind: 'number', value: 10.8 },
        { key: 'mppt', kind: 'switch', value: 'on' },
        { key: 'load2_delay_off', kind: 'delay', value: 6 },
        { key: 'load1_output_mode', kind: 'mode', value: 1 },
    ];
    const edits = { low_voltage_point: '10.80', mppt: 'off', load2_delay_off: '5', load1_output_mode: '1' };
    assert.deepEqual(changedSettings(settings, edits), { mppt: 'off', load2_delay_off: '5' });
    assert.deepEqual(changedSettings(settings, { low_voltage_point: '11' }), { low_voltage_point: '11' });
    // An emptied number box is sent as it stands, for the server to refuse with its message.
    assert.deepEqual(changedSettings(settings, { low_voltage_point: '' }), { low_voltage_point: '' });
});

test('the export link gives the bounds as the export command takes them', () => {
    const url = new URL(exportUrl('2026-12-01T00:00', '2026-12-17T16:40'), 'http://box');
    assert.equal(url.pathname, '/api/export.csv');
    assert.equal(url.searchParams.get('from'), '2026-12-01 00:00');
    assert.equal(url.searchParams.get('to'), '2026-12-17 16:40');
});
