// The npm smpp client of zuvsend_smpp_bench.sh: binds as a transceiver and
// submits the batch file's lines one at a time (each after the response to
// the one before), then unbinds. Prints the seconds from the bind to the
// unbind response and the count of accepted messages.
//
//   PORT=N node zuvsend_smpp_npmclient.js BATCHFILE
'use strict';
const fs = require('fs');
const smpp = require('smpp');

const lines = fs.readFileSync(process.argv[2], 'latin1').split('\n').filter(l => l.length > 0);
const messages = lines.map(l => {
  const sp = l.indexOf(' ');
  return {destination_addr: l.slice(0, sp), short_message: l.slice(sp).trimStart()};
});
const session = smpp.connect({url: 'smpp://127.0.0.1:' + process.env.PORT, auto_enquire_link_period: 0});
session.on('error', e => { console.error('session error', e); process.exit(1); });
session.socket.setNoDelay(true);
let accepted = 0;
const t0 = process.hrtime.bigint();
session.bind_transceiver({system_id: 'bench', password: 'bench'}, pdu => {
  if (pdu.command_status !== 0) { console.error('bind refused', pdu.command_status); process.exit(1); }
  let i = 0;
  const next = () => {
    if (i === messages.length) {
      session.unbind(() => {
        const secs = Number(process.hrtime.bigint() - t0) / 1e9;
        console.log(secs.toFixed(3) + ' ' + accepted);
        session.close();
        process.exit(0);
      });
      return;
    }
    session.submit_sm(messages[i++], r => {
      if (r.command_status === 0) accepted++;
      next();
    });
  };
  next();
});
