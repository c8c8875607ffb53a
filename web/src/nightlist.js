// What the night report's table does with the nights: which a filter shows and where a night leads.
import { hashFor } from './route.js';

// The history link of a night: an hour before its dusk to an hour after its dawn.
export function nightHistoryHash(night) {
    const dusk = Date.parse(night.dusk);
    const dawn = Date.parse(night.dawn);
    if (!Number.isFinite(dusk) || !Number.isFinite(dawn))
        return null;
    return hashFor('history', { from: Math.floor(dusk / 1000) - 3600, to: Math.ceil(dawn / 1000) + 3600 });
}

// 'all', 'flagged' (any flag) or one flag's key.
export function shownNights(nights, filter) {
    if (filter === 'all')
        return nights;
    if (filter === 'flagged')
        return nights.filter((n) => n.flags && n.flags.length);
    return nights.filter((n) => n.flags && n.flags.includes(filter));
}
