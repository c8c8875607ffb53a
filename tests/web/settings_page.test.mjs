// Settings in a real browser against the real logger and the simulator: a change made in the page reaches
// the controller and is read back; without a sign-in or without the CSRF token nothing is written; and
// every page fits a phone's screen.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { horizontalOverflow, signIn, startDashboard, waitFor } from './harness.mjs';

let f;
before(async () => {
    // A week of history is all the pages need to be full on a phone's screen.
    f = await startDashboard({ days: 8 });
});
after(async () => {
    if (f)
        await f.stop();
});

const CHANGE = { changes: { load2_delay_off: '4' }, force: false };

function settingsNow() {
    const r = f.cli(['params', 'get', '--json', '--port', f.link]);
    assert.equal(r.status, 0, r.stderr);
    return JSON.parse(r.stdout);
}

test('without a sign-in the settings, their changes and the commands are refused and nothing is written', async () => {
    const page = await f.page();
    await page.goto(`${f.url}/#/settings`);
    await page.waitForSelector('form.signin', { timeout: 15000 });
    const before = f.writes().length;
    const get = await page.request.get(`${f.url}/api/settings`);
    assert.equal(get.status(), 401);
    for (const path of ['/api/settings', '/api/settings/preview', '/api/commands/clear-energy']) {
        const r = await page.request.post(`${f.url}${path}`, { data: CHANGE, headers: { 'Content-Type': 'application/json' } });
        assert.ok([401, 403].includes(r.status()), `${path}: ${r.status()}`);
    }
    assert.equal(f.writes().length, before);
    await page.context().close();
});

test('a signed-in POST without the CSRF token, or with another one, is refused and nothing is written', async () => {
    const page = await f.page();
    await signIn(page, f.url);
    const before = f.writes().length;
    for (const headers of [{ 'Content-Type': 'application/json' }, { 'Content-Type': 'application/json', 'X-CSRF-Token': 'not-the-token' }]) {
        for (const path of ['/api/settings', '/api/commands/clear-energy']) {
            const r = await page.request.post(`${f.url}${path}`, { data: CHANGE, headers });
            assert.equal(r.status(), 403, `${path} with ${JSON.stringify(headers)}`);
        }
    }
    assert.equal(f.writes().length, before);
    await page.context().close();
});

test('a change made in the page is reviewed, reaches the controller, is read back, and sign-out closes the settings', async () => {
    const page = await f.page();
    await signIn(page, f.url);
    const select = page.locator('select[name=load2_delay_off]');
    const was = await select.inputValue();
    assert.equal(was, String(settingsNow().load2_delay_off));
    const next = was === '5' ? '4' : '5';
    const before = f.writes().length;

    await select.selectOption(next);
    await page.getByRole('button', { name: 'Review' }).click();
    await page.waitForSelector('.lines >> text=Will change', { timeout: 15000 });
    assert.match(await page.locator('.lines').textContent(), new RegExp(`load2_delay_off: ${was} h -> ${next} h`));
    assert.equal(f.writes().length, before, 'the review writes nothing');

    await page.getByRole('button', { name: 'Write' }).click();
    await page.waitForSelector('.lines >> text=Written and read back', { timeout: 20000 });
    const written = f.writes().slice(before);
    assert.ok(written.some((l) => l.startsWith('> A5 06 0D ')), `a write of block 13 in ${JSON.stringify(written)}`);
    assert.equal(String(settingsNow().load2_delay_off), next);
    assert.equal(await select.inputValue(), next);
    assert.deepEqual(page.errors, []);

    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.waitForSelector('form.signin', { timeout: 15000 });
    const r = await page.request.get(`${f.url}/api/settings`);
    assert.equal(r.status(), 401);
    await page.context().close();
});

test('clear energy asks once more, then the controller gets the command', async () => {
    const page = await f.page();
    await signIn(page, f.url);
    const before = f.writes().length;
    await page.getByRole('button', { name: 'Clear energy…' }).click();
    assert.equal(f.writes().length, before, 'asking writes nothing');
    await page.locator('.confirm').getByRole('button', { name: 'Clear energy' }).click();
    await page.waitForSelector('text=The controller cleared its energy totals.', { timeout: 15000 });
    await waitFor('the command in the wire log', () => f.writes().slice(before).some((l) => l.startsWith('> A5 06 0F ')), 5000);
    await page.context().close();
});

test('every page fits a 360 px wide screen without scrolling sideways, light and dark', async () => {
    for (const scheme of ['light', 'dark']) {
        const page = await f.page({ width: 360, height: 740, scheme });
        await signIn(page, f.url);
        const ready = {
            live: '.freshness[data-state=fresh]',
            history: '.lane[data-lane=battery_voltage_v]',
            nights: 'table.nights tbody tr',
            settings: 'form.settings',
            export: 'a[href^="/api/export.csv"]',
        };
        for (const [name, selector] of Object.entries(ready)) {
            await page.goto(`${f.url}/#/${name}`);
            await page.waitForSelector(selector, { timeout: 20000 });
            assert.ok((await horizontalOverflow(page)) <= 0, `${name} (${scheme}) scrolls sideways`);
        }
        assert.deepEqual(page.errors, []);
        await page.context().close();
    }
});
