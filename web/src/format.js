// How the dashboard's numbers are written: the same decimals and rounding as the desktop dashboard and
// `ambrevo-cli status`, so a value reads the same in the browser as in the shell.

// key -> [label, unit, decimals the JSON carries, decimals shown]. The keys and units are those of the
// reading's JSON; the shown decimals are the desktop dashboard's.
export const FIELDS = {
    battery_voltage_v: ['Battery voltage', 'V', 1, 1],
    solar_voltage_v: ['Solar voltage', 'V', 1, 1],
    solar_current_a: ['Solar current', 'A', 1, 1],
    solar_power_w: ['Solar power', 'W', 2, 1],
    wind_voltage_v: ['Wind voltage', 'V', 1, 1],
    wind_current_a: ['Wind current', 'A', 1, 1],
    wind_power_w: ['Wind power', 'W', 2, 1],
    load_current_a: ['Load current', 'A', 1, 1],
    load_power_w: ['Load power', 'W', 2, 1],
    rotor_speed_rpm: ['Rotor speed', 'r/min', 0, 0],
    battery_level_pct: ['Battery level', '%', 0, 0],
    charge_current_a: ['Charge current', 'A', 1, 1],
    charge_power_w: ['Charge power', 'W', 2, 1],
    battery_current_a: ['Battery current', 'A', 1, 1],
    battery_power_w: ['Battery power', 'W', 2, 1],
    solar_energy_wh: ['Solar energy', 'Wh', 3, 1],
    wind_energy_wh: ['Wind energy', 'Wh', 3, 1],
    charge_energy_wh: ['Charge energy', 'Wh', 3, 1],
    load_energy_wh: ['Load energy', 'Wh', 3, 1],
    battery_energy_in_wh: ['Energy into the battery', 'Wh', 3, 1],
    battery_energy_out_wh: ['Energy out of the battery', 'Wh', 3, 1],
};

// A count of 10^-decimals units as text with exactly `decimals` decimals.
function countText(count, decimals) {
    const negative = count < 0;
    const digits = String(Math.abs(count)).padStart(decimals + 1, '0');
    const text = decimals > 0 ? `${digits.slice(0, -decimals)}.${digits.slice(-decimals)}` : digits;
    return negative && count !== 0 ? `-${text}` : text;
}

// `value` as the JSON carries it (with `decimals` decimals) shown with `shown` decimals, a decimal halfway
// value rounded away from zero: 102.85 -> "102.9", -0.25 -> "-0.3". Rounding the number itself would go by
// its binary value (102.85 is 102.8499... as a double) and show 102.8 where the desktop shows 102.9.
export function shownNumber(value, decimals, shown) {
    if (typeof value !== 'number' || !Number.isFinite(value))
        return '–';
    const count = Math.round(Math.abs(value) * 10 ** decimals);
    const step = 10 ** Math.max(0, decimals - shown);
    const rounded = Math.floor((count + Math.floor(step / 2)) / step);
    return countText(value < 0 ? -rounded : rounded, Math.min(decimals, shown));
}

// A reading's field as the dashboard shows it, without its unit.
export function fieldText(reading, key) {
    const field = FIELDS[key];
    if (!reading || !field)
        return '–';
    return shownNumber(reading[key], field[2], field[3]);
}

// A number of the history or the night report, which come rounded to their decimals already.
export function fixed(value, decimals) {
    return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(decimals) : '–';
}

const pad2 = (n) => String(n).padStart(2, '0');

// Local date and time as the date and datetime-local inputs take and give them.
export function dateInputValue(date) {
    return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}
export function dateTimeInputValue(date) {
    return `${dateInputValue(date)}T${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

// "2026-12-17 16:40", local time, for people.
export function dateTimeText(date) {
    return `${dateInputValue(date)} ${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}
export function timeText(date) {
    return `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}

// A span of seconds in the largest unit that keeps it readable: "36 h", "7 d", "45 min".
export function spanText(seconds) {
    const s = Math.max(0, Math.round(seconds));
    if (s >= 2 * 86400)
        return `${+(s / 86400).toFixed(1)} d`;
    if (s >= 2 * 3600)
        return `${+(s / 3600).toFixed(1)} h`;
    if (s >= 120)
        return `${Math.round(s / 60)} min`;
    return `${s} s`;
}

// The night report's flags in the words of the desktop report's filter.
export const FLAG_WORDS = {
    not_lit: 'Lamp not lit',
    cut_off_early: 'Cut off early',
    on_in_daylight: 'On in daylight',
    data_missing: 'Data missing',
};
