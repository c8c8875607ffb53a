#!/usr/bin/env python3
"""Drives ambrevo-xls against a real headless LibreOffice with a private
profile and checks the .xls it saves with an independent reader (xlrd).

usage: check_xls.py XLS_TOOL (en | de | visible | no-office)
"visible" runs the office on the display (an X server: run it under xvfb-run).
Exit 77 (skipped) only where LibreOffice or, for "visible", a display is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
HEADER = ["Date Time", "Battery Voltage(V)", "Total Charge Current(A)", "Total Charge Power(W)",
          "Solar Voltage(V)", "Solar Charge Current(A)", "Solar Charge Power(W)", "Wind Voltage(V)",
          "Wind Charge Current(A)", "Wind Charge Power(W)", "Wind Rotate Speed(RPM)",
          "Output Current(A)", "Output Power(W)", "Solar Energy(kWh)", "Wind Energy(kWh)",
          "Total Energy(kWh)"]
# Widths of B..P in Excel character units.
WIDTHS = [8.63, 8.63, 9.38, 8.63, 8.63, 9.38, 8.63, 8.63, 9.38, 11.5, 8.63, 9.38, 7.5, 7.5, 7.5]

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def write_csv(path, rows):
    """The export's CSV: CR LF, header fields each followed by a comma."""
    lines = ["".join(h + "," for h in HEADER)]
    for i in range(rows):
        vals = [12.5 + i, 4.0, 50.0, 18.3, 4.0, 50.0, 24.1, 0.0, 0.0, 320.0, 2.2, 27.5,
                0.0125 * i, 0.0, 0.0125 * i]
        lines.append("2026-03-%02d 1%d:%02d:%02d," % (1 + i % 28, i % 10, 7 * i % 60, 59 - i % 60) +
                     ",".join("%.2f" % v for v in vals))
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    return lines


def run(tool, args, env, timeout=180):
    return subprocess.run([tool] + args, env=env, capture_output=True, text=True, timeout=timeout)


def check_workbook(xls_path, csv_lines, tag):
    import xlrd
    book = xlrd.open_workbook(xls_path, formatting_info=True)
    sh = book.sheet_by_index(0)

    def xf(r, c):
        return book.xf_list[sh.cell_xf_index(r, c)]

    def fmt(r, c):
        return book.format_map[xf(r, c).format_key].format_str.replace("\\", "").replace("[$-409]", "")

    rows = len(csv_lines) - 1
    # Header: the texts, bold, centred both ways (xlrd: hor 2, vert 1), wrapped.
    for c in range(16):
        check(sh.cell_value(0, c) == HEADER[c], f"{tag}: header {c} is {sh.cell_value(0, c)!r}")
        a = xf(0, c).alignment
        check(book.font_list[xf(0, c).font_index].weight == 700, f"{tag}: header {c} not bold")
        check(a.hor_align == 2 and a.vert_align == 1, f"{tag}: header {c} alignment {a.hor_align}/{a.vert_align}")
        check(a.text_wrapped == 1, f"{tag}: header {c} not wrapped")
    ri = sh.rowinfo_map.get(0)
    check(ri is not None and ri.height == 1155, f"{tag}: row 1 height {ri.height if ri else None} twips")
    check(sh.panes_are_frozen and sh.horz_split_pos == 1 and sh.vert_split_pos == 0,
          f"{tag}: frozen pane {sh.panes_are_frozen} {sh.horz_split_pos} {sh.vert_split_pos}")
    for i, w in enumerate(WIDTHS):
        ci = sh.colinfo_map.get(i + 1)
        got = ci.width / 256 if ci else None
        check(got is not None and abs(got - (w + 5 / 7)) < 0.05, f"{tag}: column {i + 1} width {got} for {w}")
    # Column A fitted: to "yyyy-mm-dd hh:mm:ss" values, or to "Date Time" alone.
    ci = sh.colinfo_map.get(0)
    lo, hi = (17, 24) if rows else (9, 13)
    check(ci is not None and lo <= ci.width / 256 <= hi,
          f"{tag}: column A width {ci.width / 256 if ci else None}, not fitted")
    # Data: values equal to the CSV, B..P in "0.00", A as date-time.
    for r in range(1, rows + 1):
        fields = csv_lines[r].split(",")
        check(sh.cell_type(r, 0) == xlrd.XL_CELL_DATE, f"{tag}: A{r + 1} is not a date")
        if sh.cell_type(r, 0) == xlrd.XL_CELL_DATE:
            t = xlrd.xldate_as_tuple(sh.cell_value(r, 0), book.datemode)
            check("%04d-%02d-%02d %02d:%02d:%02d" % t == fields[0], f"{tag}: A{r + 1} {t} != {fields[0]}")
        check(fmt(r, 0) == "yyyy-mm-dd hh:mm:ss", f"{tag}: A{r + 1} format {fmt(r, 0)!r}")
        for c in range(1, 16):
            v = sh.cell_value(r, c)
            check(isinstance(v, float) and abs(v - float(fields[c])) < 1e-9,
                  f"{tag}: cell {r},{c} {v!r} != {fields[c]}")
            check(fmt(r, c) == "0.00", f"{tag}: cell {r},{c} format {fmt(r, c)!r}")
    check(sh.nrows >= rows + 1, f"{tag}: {sh.nrows} rows")


def office_case(tool, locale, work):
    env = dict(os.environ)
    env["LANG"] = env["LC_ALL"] = locale
    env["AMBREVO_XLS_PROFILE"] = os.path.join(work, "profile")
    env["AMBREVO_XLS_HEADLESS"] = "1"
    data = os.path.join(work, "data")
    os.makedirs(data)
    try:
        # First export: the plan handed over as text (as the program does);
        # this run starts the office.
        csv3 = os.path.join(data, "20260301-100000.csv")
        lines3 = write_csv(csv3, 3)
        plan = run(tool, ["--csv", csv3, "--rows", "4", "--print-plan"], env)
        check(plan.returncode == 0, f"print-plan exit {plan.returncode}")
        p = subprocess.run([tool, "-"], input=plan.stdout, env=env, capture_output=True, text=True, timeout=180)
        check(p.returncode == 0, f"{locale}: 3-row export exit {p.returncode}: {p.stderr.strip()}")
        if p.returncode == 0:
            check_workbook(csv3[:-3] + "xls", lines3, locale + " 3 rows")
        if locale.startswith("en"):
            # Second export reuses the running office: a thinned export that
            # read no row (row counter 1, number format block B2:P1).
            csv0 = os.path.join(data, "20260301-100001.csv")
            lines0 = write_csv(csv0, 0)
            p = run(tool, ["--csv", csv0, "--rows", "1"], env)
            check(p.returncode == 0, f"header-only export exit {p.returncode}: {p.stderr.strip()}")
            if p.returncode == 0:
                check_workbook(csv0[:-3] + "xls", lines0, "header only")
            # The same export again while its workbook is still open: the
            # earlier copy is closed and the file overwritten.
            p = run(tool, ["--csv", csv3, "--rows", "4"], env)
            check(p.returncode == 0, f"repeated export exit {p.returncode}: {p.stderr.strip()}")
            # More rows than an .xls sheet holds: refused, not cut off.
            big = os.path.join(data, "20260301-100002.csv")
            write_csv(big, 66000)
            p = run(tool, ["--csv", big, "--rows", "66001"], env)
            check(p.returncode == 4 and "at most 65536 rows" in p.stderr, f"too many rows: {p.returncode} {p.stderr!r}")
            check(not os.path.exists(big[:-3] + "xls"), "too many rows: a workbook was saved")
            # An office error after the start: a CSV that does not exist.
            p = run(tool, ["--csv", os.path.join(data, "missing.csv"), "--rows", "4"], env)
            check(p.returncode == 4 and "open the CSV" in p.stderr,
                  f"failed open exit {p.returncode}: {p.stderr.strip()}")
    finally:
        run(tool, ["--terminate"], env)
        end_private_office(env["AMBREVO_XLS_PROFILE"])


def visible_case(tool, work):
    """A visible office (as a user gets it) makes the same workbook, and draws
    its windows itself (Skia's raster renderer) instead of handing every
    drawing call to the X server, where a sheet of 60,000 rows being filled
    keeps the server too busy to answer other programs' windows."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("AMBREVO_XLS_HEADLESS", "SAL_SKIA", "SAL_ENABLESKIA", "SAL_FORCESKIA", "SAL_DISABLESKIA")}
    env["LANG"] = env["LC_ALL"] = "en_US.UTF-8"
    profile = os.path.join(work, "profile")
    env["AMBREVO_XLS_PROFILE"] = profile
    data = os.path.join(work, "data")
    os.makedirs(data)
    try:
        csv3 = os.path.join(data, "20260301-100000.csv")
        lines3 = write_csv(csv3, 3)
        p = run(tool, ["--csv", csv3, "--rows", "4"], env)
        check(p.returncode == 0, f"visible: 3-row export exit {p.returncode}: {p.stderr.strip()}")
        if p.returncode == 0:
            check_workbook(csv3[:-3] + "xls", lines3, "visible 3 rows")
        # The office writes the renderer it chose into its profile's cache.
        log = os.path.join(profile, "cache", "skia.log")
        method = ""
        if os.path.exists(log):
            with open(log) as f:
                method = next((l.split(":", 1)[1].strip() for l in f if l.startswith("RenderMethod:")), "")
        check(method == "raster", f"visible: the office's renderer is {method or 'not Skia'}, not Skia raster")
    finally:
        run(tool, ["--terminate"], env)
        end_private_office(profile)


def office_pids(profile):
    pids = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read().decode(errors="replace")
        except OSError:
            continue
        if "soffice" in cmdline and profile in cmdline:
            pids.append(int(pid))
    return pids


def end_private_office(profile):
    """After --terminate the office this test started (found by its private
    profile folder) must be gone within a few seconds; else it is ended by
    its process ids and the test fails."""
    deadline = time.monotonic() + 15
    while office_pids(profile) and time.monotonic() < deadline:
        time.sleep(0.1)
    for pid in office_pids(profile):
        failures.append(f"the office on {profile} was still running after --terminate")
        try:
            os.kill(pid, 9)
        except OSError:
            pass


def no_office_case(tool, work):
    env = dict(os.environ)
    bindir = os.path.join(work, "bin")
    os.makedirs(bindir)
    env["PATH"] = bindir  # an empty PATH: no soffice anywhere
    env.pop("AMBREVO_SOFFICE", None)
    env["AMBREVO_XLS_PROFILE"] = os.path.join(work, "profile")
    data = os.path.join(work, "data")
    os.makedirs(data)
    csv = os.path.join(data, "20260301-100000.csv")
    write_csv(csv, 3)
    before = open(csv, "rb").read()
    p = run(tool, ["--csv", csv, "--rows", "4"], env, timeout=60)
    check(p.returncode == 3, f"no office: exit {p.returncode} (want 3)")
    check("no office" in p.stderr and "soffice" in p.stderr, f"no office: message {p.stderr!r}")
    check(not os.path.exists(csv[:-3] + "xls"), "no office: a workbook appeared")
    check(open(csv, "rb").read() == before, "no office: the CSV changed")
    # An office launcher that gives up (broken installation): reported at
    # once as no office, not after the connection time-out.
    fake = os.path.join(bindir, "soffice")
    with open(fake, "w") as f:
        f.write("#!/bin/sh\nexit 1\n")
    os.chmod(fake, 0o755)
    p = run(tool, ["--csv", csv, "--rows", "4", "--timeout", "50"], env, timeout=40)
    check(p.returncode == 3 and "exited with status 1" in p.stderr, f"failing launcher: {p.returncode} {p.stderr!r}")
    os.remove(fake)
    # A plan that is not one is refused before any office is looked for.
    p = subprocess.run([tool, "-"], input="not a plan\n", env=env, capture_output=True, text=True, timeout=60)
    check(p.returncode == 2 and "bad plan" in p.stderr, f"bad plan: exit {p.returncode} {p.stderr!r}")


def main():
    tool, case = sys.argv[1], sys.argv[2]
    if case != "no-office" and not shutil.which("soffice"):
        print("LibreOffice (soffice) is not installed: skipped")
        return SKIP
    if case == "visible" and not os.environ.get("DISPLAY"):
        print("no display (DISPLAY is not set; xvfb-run provides one): skipped")
        return SKIP
    work = tempfile.mkdtemp(prefix="ambrevo-xls-test-")
    try:
        if case == "no-office":
            no_office_case(tool, work)
        elif case == "visible":
            visible_case(tool, work)
        else:
            office_case(tool, "en_US.UTF-8" if case == "en" else "de_DE.UTF-8", work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
