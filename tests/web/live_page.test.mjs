// The live page in a real browser against the real logger and the simulator: the numbers are the
// controller's answer as `status --json` gives it, and the freshness dot follows the controller.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { CLI, startDashboard, waitFor } from './harness.mjs';

const run = promisify(execFile);
let f;
before(async () => {
    // Live readings need no long history: a few days for the logger to append to.
    f = await startDashboard({ days: 3 });
});
after(async () => {
    if (f)
        await f.stop();
});

// Where each field of the live block sits: [name, byte offset, bytes, bit shift, bits], little-endian.
const LIVE_LAYOUT = [
    ['vbat', 0, 2, 0, 14], ['out1code', 0, 2, 14, 2], ['vsolar', 2, 2, 0, 14], ['out2code', 2, 2, 14, 2],
    ['vwind', 4, 2, 0, 14], ['boostcode', 4, 2, 14, 2], ['iwind', 6, 4, 0, 10], ['iout', 6, 4, 10, 10],
    ['nrotate', 6, 4, 20, 12], ['isolar', 10, 4, 0, 10], ['batlevel', 10, 4, 20, 7], ['statecode', 10, 4, 27, 3],
    ['dumpflag', 10, 4, 31, 1],
];

// The live blocks the simulator sent, decoded, as JSON texts of their fields (the wire log's answers
// "< A5 04 0A <len> <14 bytes> <crc>").
function simulatorAnswers(wireLog) {
    const answers = new Set();
    for (const line of readFileSync(wireLog, 'utf8').split('\n')) {
        if (!line.startsWith('< A5 04 0A '))
            continue;
        const bytes = line.slice(2).trim().split(' ').map((h) => parseInt(h, 16));
        const payload = bytes.slice(4, 18);
        if (payload.length !== 14)
            continue;
        const fields = {};
        for (const [name, offset, size, shift, bits] of LIVE_LAYOUT) {
            let word = 0;
            for (let i = size - 1; i >= 0; --i)
                word = word * 256 + payload[offset + i];
            fields[name] = Math.floor(word / 2 ** shift) % 2 ** bits;
        }
        answers.add(JSON.stringify(Object.keys(fields).sort().map((k) => [k, fields[k]])));
    }
    return answers;
}

// A decimal number's text rounded to `shown` decimals, a half away from zero, on the digits themselves.
function roundText(text, shown) {
    const negative = text.startsWith('-');
    const [int, frac = ''] = text.replace('-', '').split('.');
    const digits = BigInt(int + frac.padEnd(shown + 1, '0').slice(0, shown + 1));
    const rounded = (digits + 5n) / 10n;
    const s = rounded.toString().padStart(shown + 1, '0');
    const out = shown ? `${s.slice(0, -shown)}.${s.slice(-shown)}` : s;
    return negative && rounded !== 0n ? `-${out}` : out;
}

// The numbers of a `status --json` answer as text, exactly as printed.
function numberTexts(json) {
    const out = {};
    for (const m of json.matchAll(/"([a-z0-9_]+)": (-?\d+(?:\.\d+)?)/g))
        out[m[1]] = m[2];
    return out;
}

// What the dashboard shows for each of its fields: [key in the page, key in status, decimals shown].
const SHOWN = [
    ['battery_voltage_v', 1], ['solar_voltage_v', 1], ['solar_current_a', 1], ['solar_power_w', 1], ['wind_voltage_v', 1],
    ['wind_current_a', 1], ['wind_power_w', 1], ['load_current_a', 1], ['load_power_w', 1], ['rotor_speed_rpm', 0],
    ['battery_level_pct', 0], ['charge_current_a', 1], ['charge_power_w', 1],
];

async function pageReading(page) {
    return page.evaluate(() => {
        const section = document.querySelector('section.readings');
        if (!section || !section.dataset.answerTime)
            return null;
        const values = {};
        for (const el of section.querySelectorAll('[data-field]'))
            values[el.dataset.field] = (el.querySelector('.num') || el).textContent.trim();
        const lamps = [...section.querySelectorAll('.lamp')].map((l) => l.classList.contains('lamp-on'));
        return { answerTime: section.dataset.answerTime, values, lamps, stale: section.classList.contains('stale') };
    });
}

test('the live page shows the answer the simulator sent, as status --json gives it for the same second', async () => {
    const page = await f.page();
    await page.goto(`${f.url}/#/live`);
    await page.waitForSelector('.freshness[data-state=fresh]', { timeout: 15000 });

    // The page shows one answer a second; status gives the latest of the five a second. Keep what the
    // page showed, by answer, and ask status until it gives one of them.
    const shown = new Map();
    const watch = setInterval(async () => {
        const r = await pageReading(page).catch(() => null);
        if (r && !r.stale)
            shown.set(r.answerTime, r);
    }, 100);
    // Each status answer and each reading the page showed are kept: the page may show an answer only
    // after status has given it.
    const asked = [];
    const sameAnswer = () => {
        for (const stdout of asked)
            for (const [time, reading] of shown)
                // The same poll's answer: the logger stamps it for the push and for the control socket
                // a few milliseconds apart, and polls 200 ms apart.
                if (Math.abs(Date.parse(time) - Date.parse(JSON.parse(stdout).answer_time)) < 50)
                    return { reading, stdout };
        return null;
    };
    let found;
    try {
        found = await waitFor(
            'a status --json answer that the page also showed',
            async () => {
                if (asked.length < 60) {
                    const { stdout } = await run(CLI, ['status', '--json', '--port', f.link], { env: { ...process.env, ...f.env } });
                    asked.push(stdout);
                }
                return sameAnswer();
            },
            30000,
            300,
        );
    } catch (e) {
        e.message += ` (status gave ${asked.slice(-5).map((a) => JSON.parse(a).answer_time).join(' ')}; the page showed ${[...shown.keys()].slice(-5).join(' ')})`;
        throw e;
    } finally {
        clearInterval(watch);
    }
    const match = found.reading;
    const status = found.stdout;
    const json = JSON.parse(status);
    const texts = numberTexts(status);
    for (const [key, decimals] of SHOWN) {
        // The load row shows the battery's voltage, the battery row what charges it: each key is on
        // the page at least once, and every place shows the same text.
        assert.ok(key in match.values, `${key} on the page`);
        assert.equal(match.values[key], roundText(texts[key], decimals), key);
    }
    assert.equal(match.values.state, json.state);
    assert.deepEqual(match.lamps, [json.output1_on, json.output2_on]);

    const raw = JSON.stringify(Object.keys(json.raw).sort().map((k) => [k, json.raw[k]]));
    assert.ok(simulatorAnswers(f.wireLog).has(raw), `the simulator sent ${raw}`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
});

test('the freshness dot turns red and the values grey while the simulator is silent, and green again after', async () => {
    const page = await f.page({ width: 360, height: 740 });
    await page.goto(`${f.url}/#/live`);
    await page.waitForSelector('.freshness[data-state=fresh]', { timeout: 15000 });
    assert.equal(await page.locator('section.readings.stale').count(), 0);

    f.simSay('silent on');
    try {
        // Amber first (readings stop), then red once the logger has given the controller up.
        await page.waitForSelector('.freshness[data-state=late], .freshness[data-state=down]', { timeout: 10000 });
        await page.waitForSelector('section.readings.stale', { timeout: 1000 });
        await page.waitForSelector('.freshness[data-state=down]', { timeout: 60000 });
        assert.match(await page.locator('section.readings .asof').textContent(), /Not current/);
    } finally {
        f.simSay('silent off');
    }
    await page.waitForSelector('.freshness[data-state=fresh]', { timeout: 60000 });
    await page.waitForSelector('section.readings:not(.stale)', { timeout: 2000 });
    assert.deepEqual(page.errors, []);
    await page.context().close();
});

// Last: it stops the logger.
test('the freshness dot turns red when the page loses the logger', async () => {
    const page = await f.page();
    await page.goto(`${f.url}/#/live`);
    await page.waitForSelector('.freshness[data-state=fresh]', { timeout: 15000 });
    await f.stopLogger();
    await page.waitForSelector('.freshness[data-state=down]', { timeout: 15000 });
    await page.waitForSelector('section.readings.stale', { timeout: 1000 });
    await page.context().close();
});
