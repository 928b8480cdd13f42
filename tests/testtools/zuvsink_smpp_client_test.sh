#!/usr/bin/env bash
# The npm "smpp" client binds to zuvsink, submits 100 messages that ask for
# receipts and must get 100 receipts carrying 100 distinct message ids.
set -u
command -v node >/dev/null 2>&1 || { echo "node is absent: skipped"; exit 77; }
src=${ZUV_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
bin=${ZUV_BIN_DIR:?}
export NODE_PATH="$src/tests/node_modules"
[ -d "$NODE_PATH/smpp" ] || { echo "npm package smpp missing (tests/setup.sh installs it): skipped"; exit 77; }

. "$src/tests/support/listen.sh"
listen_on_own_port "$bin/zuvsink" --protocol smpp --dlr --quiet --port 0 || {
  echo "zuvsink did not start"
  exit 1
}
port=$listen_port pid=$listen_pid
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT

PORT=$port node - <<'JS'
const smpp = require('smpp');
const N = 100;
const session = smpp.connect({url: 'smpp://127.0.0.1:' + process.env.PORT, auto_enquire_link_period: 0});
const timer = setTimeout(() => { console.error('timed out'); process.exit(1); }, 20000);
const submitted = new Set(), receipted = new Set();
let responses = 0, receipts = 0;
function finish() {
  if (responses < N || receipts < N) return;
  const missing = [...submitted].filter(id => !receipted.has(id));
  console.log(`responses ${responses}, receipts ${receipts}, distinct ids ${submitted.size}, receipt ids ${receipted.size}`);
  clearTimeout(timer);
  const ok = submitted.size === N && receipted.size === N && missing.length === 0;
  session.unbind(() => { session.close(); process.exit(ok ? 0 : 1); });
}
function receipt(pdu) {
  session.send(pdu.response());
  let text = pdu.message_payload;
  if (text && typeof text === 'object') text = text.message !== undefined ? text.message : text.toString();
  const m = /^id:(\S+) sub:001 dlvrd:001 .* stat:DELIVRD err:000 text:$/.exec(String(text));
  if (!m || pdu.esm_class !== 0x1C) { console.error('bad receipt', pdu); process.exit(1); }
  receipts++;
  receipted.add(m[1]);
  finish();
}
session.on('data_sm', receipt);
session.on('deliver_sm', receipt);
session.on('error', e => { console.error('session error', e); process.exit(1); });
session.bind_transceiver({system_id: 'test', password: 'pw'}, pdu => {
  if (pdu.command_status !== 0) { console.error('bind failed', pdu.command_status); process.exit(1); }
  for (let i = 0; i < N; i++) {
    session.submit_sm({destination_addr: '4967890', source_addr: '4912345',
                       registered_delivery: 1, short_message: 'message ' + i}, r => {
      if (r.command_status !== 0 || !/^1[0-9A-F]{32}$/.test(r.message_id)) {
        console.error('bad response', r); process.exit(1);
      }
      responses++;
      submitted.add(r.message_id);
      finish();
    });
  }
});
JS
