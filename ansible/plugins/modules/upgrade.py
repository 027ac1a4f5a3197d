# ansible/plugins/modules/upgrade.py: the module nuv.fleet.upgrade, which
# runs nuv-fleet upgrade on a site host, resumed from its report there.
# Copyright (c) NUV upgrader maintainers; MIT licence (see the package).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: upgrade
short_description: Upgrade the NUV devices of a site's LAN with nuv-fleet
version_added: 1.0.0
description:
  - Runs C(nuv-fleet upgrade) on the site host (the PC on the devices' LAN,
    from which each device fetches its firmware), found on its C(PATH) as the
    package installs it (C(/usr/bin/nuv-fleet)).
  - The run's report is kept on the site host (C(report)) and the next run
    resumes from it (C(--resume)), so a rerun after a cut finishes the
    campaign and never flashes a device that an earlier run upgraded.
    A run waits for an earlier run on the same report that is still going
    (a controller killed in the middle leaves its run to finish on the site
    host) before it resumes from that run's report.
  - In check mode the devices are read (C(nuv-fleet inventory)) and nothing
    is flashed; each record's C(judgment) says what an upgrade would do.
  - The task fails when nuv-fleet ends with status 1 (a device C(failed),
    C(unconfirmed), C(delivered), C(cancelled) or C(not started)) or 2 (bad
    input, a missing privilege), and still returns every device's record.
  - The upgrade serves TFTP from port 69 up, so it needs root (C(become)) or
    the capability the package gives the upgraders.
options:
  devices:
    description:
      - The devices, each an address or a record with C(address) and
        C(password) (that device's administrator password).
      - Written for the run to a private list file on the site host (mode
        0600), removed after it.
      - Exactly one of C(devices) and C(list) is given.
    type: list
    elements: raw
  list:
    description:
      - A list file of nuv-fleet on the site host (one device a line, a
        spreadsheet's CSV, or a report of nuv-fleet's).
    type: path
  password:
    description:
      - The administrator password of every device whose entry gives none.
      - Given to nuv-fleet in its environment (C(NUV_FLEET_PASSWORD)), never
        on its command line; it is in no result or log.
    type: str
  parallel:
    description: Devices upgraded at once (nuv-fleet's C(--parallel); its default is 8).
    type: int
  canary:
    description: The first N devices to be upgraded run first; the rest start once all N are upgraded (C(--canary)).
    type: int
  max_failures:
    description: Once N devices have failed, no new device starts (C(--max-failures)).
    type: int
  force:
    description: Upgrade devices at the carried version, a newer one or one not understood too (C(--force)).
    type: bool
    default: false
  program:
    description:
      - The upgrader, as nuv-fleet's C(--program) (default C(nuv-upgrade); C(nuv-upgrade-adapter),
        C(nuv-upgrade-transition), or a path).
    type: str
  report:
    description:
      - nuv-fleet's JSON report on the site host, resumed from by the next run. The CSV report is
        written beside it (the same name ending in C(.csv)).
      - Its folder is made (mode 0700) when it is missing.
    type: path
    default: /var/lib/nuv-fleet/upgrade.json
  wait:
    description:
      - Seconds to wait for an earlier run on the same report to end before this one gives up.
    type: int
    default: 1800
notes:
  - Supports check mode.
  - The devices fetch from the site host, so it must be on their LAN.
seealso:
  - module: nuv.fleet.devices_info
author:
  - NUV upgrader maintainers (@nuv-upgrader)
'''

EXAMPLES = r'''
- name: Upgrade the site's phones, one first as a canary
  nuv.fleet.upgrade:
    devices:
      - 10.1.0.13
      - address: 10.1.0.14
        password: "{{ lobby_password }}"
    password: "{{ vault_nuv_password }}"
    canary: 1
    parallel: 20
  become: true
  register: upgrade

- name: Upgrade the adapters of a list kept on the site host
  nuv.fleet.upgrade:
    list: /srv/nuv/adapters.csv
    program: nuv-upgrade-adapter
    max_failures: 2
    report: /var/lib/nuv-fleet/adapters.json
  become: true
'''

RETURN = r'''
devices:
  description:
    - One record per device, the fields and words of nuv-fleet's JSON report (see nuv-fleet(1), REPORT
      FIELDS), among them C(address), C(product_name), C(version_before), C(version_after), C(outcome),
      C(failure_caption), C(failure_text), C(reason), C(last_stage), C(started_at) and C(ended_at).
    - In check mode, the records of nuv-fleet's inventory, with C(judgment) (C(upgrade), C(current) or
      C(skipped) with why).
  returned: always, when nuv-fleet ran
  type: list
  elements: dict
  sample:
    - address: 10.1.0.13
      product_name: NUV-730
      version_before: 4.0.3(b)
      version_after: 4.1.12(a)
      outcome: upgraded
upgraded:
  description: The addresses of the devices upgraded in this run.
  returned: always, when nuv-fleet ran
  type: list
  elements: str
csv_header:
  description: The header line of nuv-fleet's CSV report, as it wrote it.
  returned: when nuv-fleet wrote a CSV report (not in check mode)
  type: str
csv_rows:
  description: The rows of nuv-fleet's CSV report, each line as it wrote it (cells quoted and escaped).
  returned: when nuv-fleet wrote a CSV report (not in check mode)
  type: list
  elements: str
report:
  description: The JSON report on the site host.
  returned: always
  type: str
rc:
  description: nuv-fleet's exit status (0, 1 or 2).
  returned: when nuv-fleet ran
  type: int
summary:
  description: nuv-fleet's summary line.
  returned: when nuv-fleet ran
  type: str
  sample: "8 devices: 5 upgraded, 1 current, 2 skipped"
stdout_lines:
  description: nuv-fleet's output, its tables at 200 columns.
  returned: when nuv-fleet ran
  type: list
  elements: str
stderr_lines:
  description: nuv-fleet's messages.
  returned: when nuv-fleet ran
  type: list
  elements: str
'''

import errno
import fcntl
import os
import time

from ansible.module_utils.common.text.converters import to_native
from ansible_collections.nuv.fleet.plugins.module_utils.nuv_fleet import (
    COMMON_OPTIONS, FleetModule, PrivateFolder, device_records, fleet_command,
    outlive_session, read_csv_lines, read_report, run_fleet, summary_line)

# Outcomes for which an image went out in the run that reported them.
FLASHED = ('upgraded', 'unconfirmed', 'delivered')


def report_paths(module):
    report = module.params['report']
    if not report.endswith('.json'):
        module.fail_json(msg='report: %s does not end in .json (the CSV report goes beside it)' % report)
    folder = os.path.dirname(report) or '.'
    if not os.path.isdir(folder):
        try:
            os.makedirs(folder, 0o700)
        except OSError as e:
            module.fail_json(msg='report: cannot make the folder %s: %s' % (folder, to_native(e)))
    return report, report[:-len('.json')] + '.csv'


def hold_report(module, report):
    """A lock of the module's own beside the report, held until the module
    and the nuv-fleet it runs have ended: a run started while an earlier one
    (of a controller that was killed) still goes, waits for it and then
    resumes from its report."""
    folder, name = os.path.split(report)
    path = os.path.join(folder, '.' + name + '.ansible-lock')
    try:
        descriptor = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    except OSError as e:
        module.fail_json(msg='report: cannot open the lock %s: %s' % (path, to_native(e)))
    deadline = time.monotonic() + module.params['wait']
    while True:
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return descriptor
        except OSError as e:
            if e.errno not in (errno.EAGAIN, errno.EACCES):
                module.fail_json(msg='report: cannot lock %s: %s' % (path, to_native(e)))
        if time.monotonic() > deadline:
            module.fail_json(msg='report: another run on %s did not end within %d s' % (report, module.params['wait']))
        time.sleep(0.5)


def upgraded_now(rows, earlier):
    """Addresses whose image went out, or whose delivery was confirmed, in
    this run: upgraded now and not upgraded in the report it resumed
    from, or flashed by this run without confirmation."""
    before = {}
    for row in earlier or []:
        if isinstance(row, dict):
            before[row.get('address')] = row.get('outcome')
    changed = []
    for row in rows:
        outcome = row.get('outcome')
        if outcome == 'upgraded' and before.get(row.get('address')) != 'upgraded':
            changed.append(row.get('address'))
        elif outcome in FLASHED and outcome != 'upgraded' and not row.get('resumed'):
            changed.append(row.get('address'))
    return changed


def run_check(module, folder, operands, report):
    """Check mode: an inventory, nothing delivered."""
    inventory = folder.file('inventory.json')
    argv = fleet_command(module, 'inventory', operands, inventory)
    rc, out, err = run_fleet(module, argv)
    rows = read_report(inventory)
    result = dict(changed=False, report=report, rc=rc, summary=summary_line(out),
                  stdout_lines=out.splitlines(), stderr_lines=err.splitlines())
    if rows is None:
        module.fail_json(msg='nuv-fleet inventory ended with status %d and no report: %s' % (rc, err.strip()), **result)
    would = [row.get('address') for row in rows if row.get('judgment') == 'upgrade']
    result.update(devices=rows, upgraded=would, changed=bool(would))
    if rc != 0:
        module.fail_json(msg='nuv-fleet inventory ended with status %d: %s' % (rc, result['summary'] or err.strip()),
                         **result)
    module.exit_json(**result)


def run_upgrade(module, operands, report, report_csv, lock):
    earlier = read_report(report) if os.path.isfile(report) else None
    resume = report if earlier is not None else None
    argv = fleet_command(module, 'upgrade', operands, report, report_csv, resume)
    rc, out, err = run_fleet(module, argv, keep_fds=(lock,))
    result = dict(changed=False, report=report, rc=rc, summary=summary_line(out),
                  stdout_lines=out.splitlines(), stderr_lines=err.splitlines())
    rows = read_report(report) if rc != 2 else None
    if rows is None:
        module.fail_json(msg='nuv-fleet upgrade ended with status %d: %s' % (rc, err.strip() or out.strip()), **result)
    header, csv_rows = read_csv_lines(report_csv)
    upgraded = upgraded_now(rows, earlier)
    result.update(devices=rows, upgraded=upgraded, changed=bool(upgraded), csv_header=header, csv_rows=csv_rows)
    if rc != 0:
        module.fail_json(msg='nuv-fleet upgrade ended with status %d: %s' % (rc, result['summary'] or err.strip()),
                         **result)
    module.exit_json(**result)


def main():
    argument_spec = dict(COMMON_OPTIONS)
    argument_spec.update(
        canary=dict(type='int'),
        max_failures=dict(type='int'),
        report=dict(type='path', default='/var/lib/nuv-fleet/upgrade.json'),
        wait=dict(type='int', default=1800),
    )
    module = FleetModule(argument_spec=argument_spec, supports_check_mode=True,
                         mutually_exclusive=[('devices', 'list')],
                         required_one_of=[('devices', 'list')])
    outlive_session()
    records = device_records(module)
    if module.check_mode:
        report, report_csv, lock = module.params['report'], None, None
    else:
        report, report_csv = report_paths(module)
        lock = hold_report(module, report)
    folder = PrivateFolder()
    try:
        operands = [folder.write_list(records)] if records else [module.params['list']]
        if module.check_mode:
            run_check(module, folder, operands, report)
        else:
            run_upgrade(module, operands, report, report_csv, lock)
    finally:
        folder.remove()
        if lock is not None:
            os.close(lock)


if __name__ == '__main__':
    main()
