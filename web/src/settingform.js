// The settings form's values: what the inputs hold as text, and which of them differ from what was read.

// The parameters dialog's list of load output modes; the mode's number is what is sent.
export const MODE_TEXTS = [
    '1(L-On and L-Off)',
    '2(L-On and T-Off)',
    '3(T-On and T-Off)',
    '4(Constant On)',
    '5(H-L-On and L-Off)',
    '6(H- L-On and T-Off)',
    '7(H-T-On and T-Off)',
    '8(H-Constant On)',
    '9(Constant Off)',
];

// A value as read (a number, "on"/"off") as the inputs hold it.
export const settingText = (v) => (v === null || v === undefined ? '' : String(v));

// The settings whose input differs from what was read, as the server takes them: {key: "value"}. A
// number typed as "12.50" for 12.5 is no change: the controller would be asked to write what it holds.
export function changedSettings(settings, edits) {
    const changes = {};
    for (const s of settings) {
        if (!(s.key in edits))
            continue;
        const typed = edits[s.key].trim();
        const held = settingText(s.value);
        const same = s.kind === 'number' && typed !== '' && held !== '' ? Number(typed) === Number(held) : typed === held;
        if (!same)
            changes[s.key] = typed;
    }
    return changes;
}
