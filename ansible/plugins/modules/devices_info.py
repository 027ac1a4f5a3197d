# ansible/plugins/modules/devices_info.py: the module nuv.fleet.devices_info,
# which finds and reads the NUV devices of a site's LAN with nuv-fleet
# discover and inventory, delivering nothing.
# Copyright (c) NUV upgrader maintainers; MIT licence (see the package).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: devices_info
short_description: Find and read the NUV devices of a site's LAN with nuv-fleet
version_added: 1.0.0
description:
  - Runs nuv-fleet on the site host (found on its C(PATH), as the package installs it), C(nuv-fleet
    discover) over C(range), then C(nuv-fleet inventory) of the devices found and of those given
    (C(devices) or C(list)).
  - Each device is taken to its confirm screen and cancelled there; nothing is delivered, and the
    module never reports a change. Each record says what an upgrade would do (C(judgment)).
  - Runs as any user; discover's neighbour pass needs root (C(become)), and without it the sweep is
    slower.
options:
  devices:
    description:
      - Devices to read, each an address or a record with C(address) and C(password).
      - Written for the run to a private list file on the site host (mode 0600), removed after it.
    type: list
    elements: raw
  list:
    description: A list file of nuv-fleet on the site host.
    type: path
  range:
    description:
      - Networks in CIDR form (C(10.1.0.0/24)) or single addresses to discover (C(nuv-fleet
        discover)); at most 4,096 addresses in all. Only these addresses are sent anything.
    type: list
    elements: str
  password:
    description:
      - The administrator password of every device whose entry gives none, given to nuv-fleet in its
        environment (C(NUV_FLEET_PASSWORD)), never on its command line.
    type: str
  parallel:
    description: Devices read at once (C(--parallel)).
    type: int
  force:
    description: Judge as C(nuv-fleet --force) would upgrade (C(--force)).
    type: bool
    default: false
  program:
    description: The upgrader whose firmware the devices are judged against (C(--program)).
    type: str
  report:
    description:
      - Where to keep the records on the site host, as a JSON report of nuv-fleet's inventory (a list
        for a later upgrade). Written to a temporary file beside it (mode 0600) and renamed.
      - Without it, or in check mode, nothing is kept.
    type: path
notes:
  - Supports check mode (it changes nothing either way).
seealso:
  - module: nuv.fleet.upgrade
author:
  - NUV upgrader maintainers (@nuv-upgrader)
'''

EXAMPLES = r'''
- name: Find the site's devices and say what an upgrade would do
  nuv.fleet.devices_info:
    range:
      - 10.1.0.0/24
    password: "{{ vault_nuv_password }}"
  become: true
  register: found

- name: Show the devices an upgrade would flash
  ansible.builtin.debug:
    msg: "{{ found.devices | selectattr('judgment', 'equalto', 'upgrade') | map(attribute='address') | list }}"
'''

RETURN = r'''
devices:
  description:
    - One record per device read, the fields and words of nuv-fleet's JSON inventory report (see
      nuv-fleet(1), REPORT FIELDS), each with C(judgment) (C(upgrade), C(current), C(skipped) with why)
      and C(outcome) (C(read), or C(failed) with why).
  returned: always
  type: list
  elements: dict
  sample:
    - address: 10.1.0.13
      product_name: NUV-730
      software_version: 4.0.3(b)
      judgment: upgrade
      outcome: read
discovered:
  description: discover's records of the range (C(found) is C(NUV) or C(password needed)).
  returned: when C(range) is given
  type: list
  elements: dict
rc:
  description: The highest exit status of the nuv-fleet runs (1 when a device could not be read).
  returned: always
  type: int
summaries:
  description: nuv-fleet's summary line of each run.
  returned: always
  type: list
  elements: str
'''

import json

from ansible.module_utils.common.text.converters import to_native
from ansible_collections.nuv.fleet.plugins.module_utils.nuv_fleet import (
    COMMON_OPTIONS, FleetModule, PrivateFolder, device_records, fleet_command,
    outlive_session, read_report, run_fleet, summary_line)
from ansible_collections.nuv.fleet.plugins.module_utils.private_file import replace_file


def run_step(module, folder, command, operands, name, result):
    """One nuv-fleet run into a report of the private folder; its rows."""
    report = folder.file(name)
    argv = fleet_command(module, command, operands, report)
    rc, out, err = run_fleet(module, argv)
    result['rc'] = max(result['rc'], rc)
    result['summaries'].append(summary_line(out))
    rows = read_report(report)
    if rc == 2 or rows is None:
        module.fail_json(msg='nuv-fleet %s ended with status %d: %s' % (command, rc, err.strip() or out.strip()),
                         stdout_lines=out.splitlines(), stderr_lines=err.splitlines(), **result)
    return rows


def keep_report(module, path, rows):
    """The records as a report at PATH, replaced whole and privately."""
    try:
        replace_file(path, json.dumps(rows, indent=2) + '\n')
    except OSError as e:
        module.fail_json(msg='report: cannot write %s: %s' % (path, to_native(e)))


def main():
    argument_spec = dict(COMMON_OPTIONS)
    argument_spec.update(
        range=dict(type='list', elements='str'),
        report=dict(type='path'),
    )
    module = FleetModule(argument_spec=argument_spec, supports_check_mode=True,
                         mutually_exclusive=[('devices', 'list')],
                         required_one_of=[('devices', 'list', 'range')])
    outlive_session()
    records = device_records(module)
    result = dict(changed=False, rc=0, summaries=[], devices=[])
    folder = PrivateFolder()
    try:
        if module.params['range']:
            found = run_step(module, folder, 'discover', module.params['range'], 'discover.json', result)
            result['discovered'] = found
            given = set(address for address, _ in records)
            records += [(row['address'], None) for row in found
                        if row.get('address') and row['address'] not in given]
        sources = []
        if module.params['list']:
            sources.append(module.params['list'])
        if records:
            sources.append(folder.write_list(records))
        seen = set()
        for index, source in enumerate(sources):
            for row in run_step(module, folder, 'inventory', [source], 'inventory-%d.json' % index, result):
                if row.get('address') not in seen:
                    seen.add(row.get('address'))
                    result['devices'].append(row)
        if module.params['report'] and not module.check_mode:
            keep_report(module, module.params['report'], result['devices'])
        module.exit_json(**result)
    finally:
        folder.remove()


if __name__ == '__main__':
    main()
