# ansible/plugins/module_utils/nuv_fleet.py: what the modules share: the
# options that follow nuv-fleet's names, the private list of devices given
# as records, the password handed over in nuv-fleet's environment, and the
# run of nuv-fleet with its JSON and CSV reports read back.
# Copyright (c) NUV upgrader maintainers; MIT licence (see the package).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile

from ansible.module_utils.basic import AnsibleModule

# One device: an address, or an address with the password of that device.
DEVICE_OPTIONS = dict(
    address=dict(type='str', required=True),
    password=dict(type='str', no_log=True),
)

# The options of both modules, as nuv-fleet names them.
COMMON_OPTIONS = dict(
    devices=dict(type='list', elements='raw'),
    list=dict(type='path'),
    password=dict(type='str', no_log=True),
    parallel=dict(type='int'),
    force=dict(type='bool', default=False),
    program=dict(type='str'),
)

PASSWORD_VARIABLE = 'NUV_FLEET_PASSWORD'

# An address as the list carries it: no blank, comma, quote or '#', which
# the list's reader would take for a field's end or a comment.
ADDRESS_PATTERN = re.compile(r'^[0-9A-Za-z.:-]{1,253}$')


def record_passwords(params):
    """The passwords of the device records in the raw parameters; the
    records are free-form (an address alone is a string), so their
    passwords are masked here, not by the argument spec."""
    devices = params.get('devices') if isinstance(params, dict) else None
    found = set()
    for entry in devices if isinstance(devices, list) else []:
        if isinstance(entry, dict) and entry.get('password') not in (None, ''):
            found.add(str(entry['password']))
    return found


class FleetModule(AnsibleModule):
    """AnsibleModule that masks the device records' passwords wherever it
    writes parameters: the result (its invocation included, even when the
    arguments are refused) and the invocation it logs on the site host."""

    def _mask_record_passwords(self):
        self.no_log_values.update(record_passwords(getattr(self, 'params', None)))

    def _log_invocation(self):
        self._mask_record_passwords()
        super(FleetModule, self)._log_invocation()

    def _return_formatted(self, kwargs):
        self._mask_record_passwords()
        super(FleetModule, self)._return_formatted(kwargs)


def device_records(module):
    """The `devices` option as (address, password-or-None) pairs; a bad
    entry fails the task before nuv-fleet runs."""
    records = []
    for index, entry in enumerate(module.params['devices'] or []):
        if isinstance(entry, dict):
            unknown = set(entry) - set(DEVICE_OPTIONS)
            if unknown:
                module.fail_json(msg='devices[%d]: unknown keys %s (address and password are known)'
                                 % (index, ', '.join(sorted(unknown))))
            address = entry.get('address')
            password = entry.get('password')
        else:
            address, password = entry, None
        if not isinstance(address, str) or not ADDRESS_PATTERN.match(address):
            module.fail_json(msg='devices[%d]: the address %r is not an address' % (index, address))
        if password is not None:
            password = str(password)
            if any(c in password for c in '\r\n\0'):
                module.fail_json(msg='devices[%d]: a password cannot hold a line break or NUL' % index)
            if password == '':
                password = None
        records.append((address, password))
    return records


def list_field(text):
    """A field of nuv-fleet's list in double quotes (a quote doubled), so a
    blank, a comma or a '#' in a password stays in it."""
    return '"' + text.replace('"', '""') + '"'


class PrivateFolder:
    """A folder of the run's own (mode 0700) for the list written from the
    records and the reports of a run that keeps none; removed with
    everything in it, whatever the run's end."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix='nuv-fleet-ansible-')

    def file(self, name):
        return os.path.join(self.path, name)

    def write_list(self, records):
        """The records as a list file, created new with mode 0600 and never
        through a link; its path."""
        path = self.file('devices.txt')
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
        with os.fdopen(descriptor, 'w', encoding='utf-8') as out:
            out.write('# written by the nuv.fleet collection for one run; removed after it\n')
            for address, password in records:
                if password is None:
                    out.write(address + '\n')
                else:
                    out.write(address + ',' + list_field(password) + '\n')
        return path

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def fleet_command(module, command, operands, report_json, report_csv=None, resume=None):
    """nuv-fleet's argument vector for COMMAND: the options set, the
    reports, then the operands after '--' (a list named '-x' stays a
    file)."""
    params = module.params
    argv = [module.get_bin_path('nuv-fleet', required=True), command]
    if params.get('parallel') is not None:
        argv += ['--parallel', str(params['parallel'])]
    if params.get('program'):
        argv += ['--program', params['program']]
    if command == 'upgrade':
        if params.get('canary') is not None:
            argv += ['--canary', str(params['canary'])]
        if params.get('max_failures') is not None:
            argv += ['--max-failures', str(params['max_failures'])]
    if params.get('force') and command != 'discover':
        argv.append('--force')
    if resume:
        argv += ['--resume', resume]
    argv += ['--report', report_json]
    if report_csv:
        argv += ['--report', report_csv]
    return argv + ['--'] + list(operands)


def outlive_session():
    """The site host's end of a controller that went away (its SSH session
    hung up) does not end the run: the module finishes, removes its private
    folder and leaves its report; the next run resumes from it."""
    signal.signal(signal.SIGHUP, signal.SIG_IGN)


def run_fleet(module, argv, keep_fds=()):
    """Runs nuv-fleet, the password (when given) in its environment only;
    (status, standard output, standard error). It runs in a session of its
    own, so a hang-up of the SSH session is no Ctrl-C to it; KEEP_FDS (a
    lock) stay open in it, held as long as it runs."""
    environment = dict(os.environ)
    environment['COLUMNS'] = '200'
    # A password the site host's environment happens to carry is not the
    # one this task means.
    environment.pop(PASSWORD_VARIABLE, None)
    if module.params.get('password'):
        environment[PASSWORD_VARIABLE] = module.params['password']
    try:
        child = subprocess.Popen(argv, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, start_new_session=True, pass_fds=tuple(keep_fds))
        out, err = child.communicate()
    except OSError as e:
        module.fail_json(msg='cannot run %s: %s' % (argv[0], e))
    return (child.returncode, out.decode('utf-8', 'replace'), err.decode('utf-8', 'replace'))


def read_report(path):
    """The rows of a JSON report of nuv-fleet, or None when there is none
    to read."""
    try:
        with open(path, encoding='utf-8') as source:
            rows = json.load(source)
    except (OSError, ValueError):
        return None
    return rows if isinstance(rows, list) else None


def read_csv_lines(path):
    """The CSV report's header and rows as nuv-fleet wrote them, each line
    whole (its cells quoted and escaped as nuv-fleet does); a text from the
    LAN never holds a raw line break there, nuv-fleet writes it as \\x0A."""
    try:
        with open(path, encoding='utf-8', newline='') as source:
            text = source.read()
    except OSError:
        return None, []
    lines = [line for line in text.split('\r\n') if line != '']
    if not lines:
        return None, []
    return lines[0], lines[1:]


def summary_line(stdout):
    """nuv-fleet's summary ("8 devices: 5 upgraded, ..."), or ''."""
    for line in stdout.splitlines():
        if re.match(r'^\d+ (devices?|addresses): ', line):
            return line.strip()
    return ''
