// A message centre on the npm "smpp" package for one SMPP client session.
// It answers from the script in the environment variable PEER (JSON):
//   bind_status, submit_status   command_status of the bind and of every
//                                message request (default 0)
//   message_id                   id in the message responses (default "NPM1")
//   receipt                      "deliver_sm" or "data_sm": after a message
//                                response, one receipt with message_state
//                                receipt_state (default 2)
// It prints "port N" once it listens on loopback, writes every PDU it reads
// as one JSON line to the file RECORD, and exits when the session closes.
'use strict';
const fs = require('fs');
const smpp = require('smpp');

const script = JSON.parse(process.env.PEER || '{}');
const record = fs.openSync(process.env.RECORD, 'w');
const messageId = script.message_id || 'NPM1';
const receiptState = script.receipt_state === undefined ? 2 : script.receipt_state;

function toJson(pdu) {
  const out = {};
  for (const key of Object.keys(pdu)) {
    let v = pdu[key];
    if (Buffer.isBuffer(v)) v = v.toString('hex').toUpperCase();
    else if (v && typeof v === 'object' && 'message' in v) v = String(v.message);
    out[key] = v;
  }
  return JSON.stringify(out);
}

const server = smpp.createServer(session => {
  server.close();
  session.on('pdu', pdu => {
    fs.writeSync(record, toJson(pdu) + '\n');
    if (pdu.isResponse()) return;
    switch (pdu.command) {
    case 'bind_transceiver':
    case 'bind_transmitter':
    case 'bind_receiver':
      session.send(pdu.response(script.bind_status ? {command_status: script.bind_status} : {system_id: 'npmsmsc'}));
      break;
    case 'submit_sm':
    case 'data_sm':
    case 'query_sm':
    case 'cancel_sm':
    case 'replace_sm': {
      if (script.submit_status) {
        session.send(pdu.response({command_status: script.submit_status}));
        break;
      }
      const fields = {submit_sm: {message_id: messageId}, data_sm: {message_id: messageId},
                      query_sm: {message_id: pdu.message_id, final_date: '', message_state: 2, error_code: 0}};
      session.send(pdu.response(fields[pdu.command] || {}));
      if (script.receipt === 'deliver_sm')
        session.deliver_sm({source_addr: pdu.destination_addr, destination_addr: pdu.source_addr, esm_class: 0x04,
                            short_message: 'id:' + messageId + ' stat:DELIVRD', message_state: receiptState,
                            receipted_message_id: messageId});
      else if (script.receipt === 'data_sm')
        session.data_sm({source_addr: pdu.destination_addr, destination_addr: pdu.source_addr, esm_class: 0x04,
                         message_state: receiptState, receipted_message_id: messageId});
      break;
    }
    case 'enquire_link': session.send(pdu.response()); break;
    case 'unbind':
      session.send(pdu.response(), () => session.close());
      break;
    default: session.send(pdu.response()); break;
    }
  });
  session.on('close', () => { fs.closeSync(record); process.exit(0); });
  session.on('error', () => {});
});
server.listen(0, '127.0.0.1', () => console.log('port ' + server.address().port));
setTimeout(() => process.exit(3), 60000).unref();
