// The npm "smpp" client against the SMPP server harness. Usage:
//   node smpp_server_npm.js <scenario> <port> [sessions] [messages]
//   node smpp_server_npm.js decode 0 <PDU in hexadecimal>
// Prints one line per answer: "<step> <command_status> [detail]".
const smpp = require('smpp');

const [scenario, port, sessionsArg, messagesArg] = process.argv.slice(2);
const url = 'smpp://127.0.0.1:' + port;
const timer = setTimeout(() => { console.log('timeout'); process.exit(2); }, 30000);

function connect() {
  const s = smpp.connect({url, auto_enquire_link_period: 0});
  s.on('error', e => { console.log('error ' + e.message); process.exit(3); });
  return s;
}

// Sends one PDU and resolves with its response.
function call(session, command, fields) {
  return new Promise(resolve => session[command](fields || {}, resolve));
}

function done(code) {
  clearTimeout(timer);
  process.exit(code);
}

async function binds() {
  const a = connect();
  let r = await call(a, 'bind_transceiver', {system_id: 'esme', password: 'secret', interface_version: 0x34});
  console.log('bind ' + r.command_status + ' ' + r.system_id);
  r = await call(a, 'bind_transceiver', {system_id: 'esme', password: 'secret', interface_version: 0x34});
  console.log('second_bind ' + r.command_status);
  const b = connect();
  r = await call(b, 'bind_transceiver', {system_id: 'esme', password: 'wrong', interface_version: 0x34});
  console.log('wrong_password ' + r.command_status);
  const c = connect();
  r = await call(c, 'bind_transceiver', {system_id: 'esme', password: 'secret', interface_version: 0x50});
  console.log('version_0x50 ' + r.command_status);
  for (const s of [a, b, c]) s.close();
  done(0);
}

async function session() {
  const s = connect();
  let r = await call(s, 'submit_sm', {source_addr: '4912345', destination_addr: '4967890', short_message: 'early'});
  console.log('submit_before_bind ' + r.command_status);
  r = await call(s, 'bind_transceiver', {system_id: 'esme', password: 'secret', interface_version: 0x34});
  console.log('bind ' + r.command_status);
  r = await call(s, 'submit_sm', {
    source_addr: '4912345', destination_addr: '4967890', registered_delivery: 1,
    short_message: {udh: Buffer.from([5, 0, 3, 42, 2, 1]), message: 'second part'},
  });
  console.log('submit_udh ' + r.command_status + ' ' + r.message_id);
  r = await call(s, 'submit_sm', {
    source_addr: '4912345', destination_addr: '4967890', short_message: 'with options',
    source_port: 80, dest_port: 8080, sar_msg_ref_num: 9, sar_total_segments: 2, sar_segment_seqnum: 1,
    dest_addr_subunit: 2, more_messages_to_send: 1,
  });
  console.log('submit_tlvs ' + r.command_status + ' ' + r.message_id);
  r = await call(s, 'deliver_sm', {
    source_addr: '4967890', destination_addr: '4912345', esm_class: 4,
    short_message: 'id:123 sub:001 dlvrd:001 submit date:2612141200 done date:2612141201 stat:DELIVRD err:000 text:',
  });
  console.log('receipt ' + r.command_status);
  r = await call(s, 'query_sm', {message_id: '17', source_addr: '4912345'});
  console.log('query ' + r.command_status + ' ' + r.message_id + ' ' + r.message_state);
  r = await call(s, 'cancel_sm', {message_id: '17', source_addr: '4912345', destination_addr: '4967890'});
  console.log('cancel ' + r.command_status);
  r = await call(s, 'replace_sm', {message_id: '77', source_addr: '4912345', short_message: 'replaced'});
  console.log('replace ' + r.command_status);
  r = await call(s, 'enquire_link');
  console.log('enquire_link ' + r.command_status);
  r = await call(s, 'unbind');
  console.log('unbind ' + r.command_status);
  s.close();
  done(0);
}

// Several sessions at once, each binding and submitting its messages.
async function storm() {
  const n = Number(sessionsArg || 8), m = Number(messagesArg || 50);
  const one = async i => {
    const s = connect();
    const r = await call(s, 'bind_transceiver', {system_id: 'esme', password: 'secret', interface_version: 0x34});
    if (r.command_status !== 0) return -1;
    const answers = await Promise.all(Array.from({length: m}, (_, k) =>
      call(s, 'submit_sm', {source_addr: '49' + i, destination_addr: '4967890', short_message: 'm' + k})));
    await call(s, 'unbind');
    s.close();
    return answers.filter(a => a.command_status === 0).length;
  };
  const counts = await Promise.all(Array.from({length: n}, (_, i) => one(i)));
  console.log('accepted ' + counts.reduce((a, b) => a + b, 0));
  done(0);
}

// Decodes one PDU given in hexadecimal in place of the session count.
async function decode() {
  const pdu = smpp.PDU.fromBuffer(Buffer.from(sessionsArg, 'hex'));
  console.log('command ' + pdu.command + ' ' + pdu.command_status);
  console.log('message_id ' + JSON.stringify(pdu.message_id));
  console.log('additional_status_info_text ' + JSON.stringify(pdu.additional_status_info_text));
  done(0);
}

({binds, session, storm, decode})[scenario]().catch(e => { console.log('failed ' + e); done(4); });
