# ansible/plugins/modules/campaign_report.py: the module
# nuv.fleet.campaign_report, which writes one report of a campaign's sites
# (CSV and JSON) from what nuv.fleet.upgrade returned for each.
# Copyright (c) NUV upgrader maintainers; MIT licence (see the package).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: campaign_report
short_description: Write one report of every site's devices after a campaign
version_added: 1.0.0
description:
  - Writes the records that M(nuv.fleet.upgrade) returned for each site as one campaign report, in
    nuv-fleet's forms with a C(site) column first. Meant for the controller (a task delegated
    to C(localhost), or a play on it).
  - The CSV holds each site's rows as nuv-fleet wrote them (its columns, its quoting, the texts from
    the LAN escaped as it escapes them, CR LF); the site's name is escaped the same way.
  - The JSON is an array of nuv-fleet's records, each with C(site) first.
  - Each file is written to a new temporary file beside it (mode 0600, never through a link), flushed
    and renamed over it, so a reader sees the old report or the new one, whole.
options:
  sites:
    description:
      - One entry per site, in the report's order.
    type: list
    elements: dict
    required: true
    suboptions:
      site:
        description: The site's name.
        type: str
        required: true
      devices:
        description: The records M(nuv.fleet.upgrade) returned (its C(devices)).
        type: list
        elements: dict
        default: []
      csv_header:
        description: nuv-fleet's CSV header line (M(nuv.fleet.upgrade)'s C(csv_header)).
        type: str
      csv_rows:
        description: nuv-fleet's CSV rows (M(nuv.fleet.upgrade)'s C(csv_rows)).
        type: list
        elements: str
        default: []
  json:
    description: The campaign's JSON report.
    type: path
  csv:
    description: The campaign's CSV report.
    type: path
notes:
  - Supports check mode (nothing is written then).
  - C(changed) when a file did not hold the report already.
author:
  - NUV upgrader maintainers (@nuv-upgrader)
'''

EXAMPLES = r'''
- name: Write the campaign's report
  nuv.fleet.campaign_report:
    sites:
      - site: berlin
        devices: "{{ hostvars['berlin-pc'].upgrade.devices }}"
        csv_header: "{{ hostvars['berlin-pc'].upgrade.csv_header }}"
        csv_rows: "{{ hostvars['berlin-pc'].upgrade.csv_rows }}"
    json: campaign.json
    csv: campaign.csv
  delegate_to: localhost
'''

RETURN = r'''
records:
  description: The number of device records in the report.
  returned: always
  type: int
sites:
  description: The number of sites with records.
  returned: always
  type: int
'''

import json

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_native
from ansible_collections.nuv.fleet.plugins.module_utils.private_file import replace_file

# Characters that show nothing or turn the text around, written out as
# nuv-fleet writes them.
INVISIBLE = set([0x061C, 0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x2060, 0xFEFF]
                + list(range(0x202A, 0x202F)) + list(range(0x2066, 0x206A)))


def visible_text(text):
    """Control characters as visible escapes: C0 and DEL as \\xHH, C1 and
    the invisible ones as \\uHHHH."""
    out = []
    for c in text:
        code = ord(c)
        if code < 0x20 or code == 0x7F:
            out.append('\\x%02X' % code)
        elif 0x80 <= code <= 0x9F or code in INVISIBLE:
            out.append('\\u%04X' % code)
        else:
            out.append(c)
    return ''.join(out)


def starts_formula(text):
    stripped = text.lstrip(' ')
    return stripped != '' and stripped[0] in '=+-@\t\r'


def csv_field(text):
    """A cell as nuv-fleet writes one: quoted when it holds , ; " or a line
    break, a ' before a text a spreadsheet would take for a formula, and
    after a ; that such a text follows."""
    text = visible_text(text)
    formula = starts_formula(text)
    if not formula and not any(c in text for c in ',;"\r\n'):
        return text
    out = ["\"'" if formula else '"']
    for i, c in enumerate(text):
        out.append('""' if c == '"' else c)
        if c == ';' and starts_formula(text[i + 1:]):
            out.append("'")
    out.append('"')
    return ''.join(out)


def holds(path, text):
    """Whether the file at PATH holds TEXT already."""
    try:
        with open(path, encoding='utf-8', newline='') as source:
            return source.read() == text
    except (OSError, ValueError):
        return False


def write_report(module, path, text):
    """TEXT at PATH, replaced whole and privately; whether it changed."""
    if holds(path, text):
        return False
    if not module.check_mode:
        try:
            replace_file(path, text)
        except OSError as e:
            module.fail_json(msg='cannot write %s: %s' % (path, to_native(e)))
    return True


def campaign_csv(module, sites):
    header = None
    lines = []
    for entry in sites:
        if not entry['csv_rows']:
            continue
        if header is None:
            header = entry['csv_header']
        elif entry['csv_header'] != header:
            module.fail_json(msg='site %s: its CSV columns (%s) are not the others\' (%s)'
                             % (entry['site'], entry['csv_header'], header))
        site = csv_field(entry['site'])
        lines += [site + ',' + row for row in entry['csv_rows']]
    if header is None:
        return 'site\r\n'
    return ''.join(line + '\r\n' for line in ['site,' + header] + lines)


def campaign_json(sites):
    rows = []
    for entry in sites:
        for device in entry['devices']:
            row = dict(site=entry['site'])
            row.update((key, value) for key, value in device.items() if key != 'site')
            rows.append(row)
    return json.dumps(rows, indent=2) + '\n'


def main():
    module = AnsibleModule(
        argument_spec=dict(
            sites=dict(type='list', elements='dict', required=True, options=dict(
                site=dict(type='str', required=True),
                devices=dict(type='list', elements='dict', default=[]),
                csv_header=dict(type='str'),
                csv_rows=dict(type='list', elements='str', default=[]),
            )),
            json=dict(type='path'),
            csv=dict(type='path'),
        ),
        required_one_of=[('json', 'csv')],
        supports_check_mode=True,
    )
    sites = module.params['sites']
    written = sum(len(entry['devices']) for entry in sites)
    result = dict(changed=False, records=written,
                  sites=len([entry for entry in sites if entry['devices']]))
    if module.params['csv']:
        result['changed'] |= write_report(module, module.params['csv'], campaign_csv(module, sites))
    if module.params['json']:
        result['changed'] |= write_report(module, module.params['json'], campaign_json(sites))
    module.exit_json(**result)


if __name__ == '__main__':
    main()
