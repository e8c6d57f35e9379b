// Checks a signed agent body independently of our C++ code, with
// node:crypto only: the certificate's signature by the account key, the
// intent's signature by the agent key the certificate names, and the
// salted contact tags of the certificate's scope. The body comes from the
// program named by OSTREL_AGENT_TRANSCRIPT (testing/msg_xcheck/agent_transcript.cpp).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';

const ED25519_SPKI = Buffer.from('302a300506032b6570032100', 'hex');
const publicKey = (raw) => crypto.createPublicKey({ key: Buffer.concat([ED25519_SPKI, raw]), format: 'der', type: 'spki' });
const framed = (label, bytes) => Buffer.concat([Buffer.from(label, 'ascii'), Buffer.from([0]), bytes]);
const tagOf = (salt, handle) =>
  crypto.createHash('sha256').update(framed('OstrelMsg-v1/AgentScope', salt)).update(Buffer.from(handle, 'utf8'))
    .digest().subarray(0, 16);

const t = JSON.parse(execFileSync(process.env.OSTREL_AGENT_TRANSCRIPT, { encoding: 'utf8' }));
const body = Buffer.from(t.body, 'hex');

// The certificate as the wire lays it out, read here without our decoder.
function parse(b) {
  let at = 0;
  const take = (n) => b.subarray(at, (at += n));
  assert.equal(take(1)[0], 1, 'a signed intent');
  const certStart = at;
  assert.equal(take(1)[0], 1, 'certificate version');
  const handle = take(take(2).readUInt16BE()).toString('utf8');
  const accountKey = take(32);
  const agentKey = take(32);
  take(24);
  const allowed = take(2).readUInt16BE();
  const scopeTag = take(1)[0];
  assert.equal(scopeTag, 2, 'a listed scope');
  const salt = take(16);
  const count = take(2).readUInt16BE();
  const tags = [];
  for (let i = 0; i < count; i++) tags.push(take(16));
  const certUnsigned = b.subarray(certStart, at);
  const certSig = take(64);
  const intent = b.subarray(at, b.length - 64);
  const intentSig = b.subarray(b.length - 64);
  return { handle, accountKey, agentKey, allowed, salt, tags, certUnsigned, certSig, intent, intentSig };
}

const c = parse(body);

test('the account key signed the certificate', () => {
  assert.equal(c.accountKey.toString('hex'), t.account_key);
  assert.equal(c.handle, 'alice@example.org');
  assert.equal(c.allowed, 0b101);
  assert.ok(crypto.verify(null, framed('OstrelMsg-v1/AgentCert', c.certUnsigned), publicKey(c.accountKey), c.certSig));
  const changed = Buffer.from(c.certUnsigned);
  changed[changed.length - 1] ^= 1;
  assert.ok(!crypto.verify(null, framed('OstrelMsg-v1/AgentCert', changed), publicKey(c.accountKey), c.certSig));
});

test('the agent key signed the intent', () => {
  assert.ok(crypto.verify(null, framed('OstrelMsg-v1/AgentIntent', c.intent), publicKey(c.agentKey), c.intentSig));
  assert.ok(!crypto.verify(null, framed('OstrelMsg-v1/AgentCert', c.intent), publicKey(c.agentKey), c.intentSig));
});

test('the scope lists the salted tags of exactly its contacts, in ascending order', () => {
  const expected = t.listed.map((h) => tagOf(c.salt, h)).sort(Buffer.compare);
  assert.deepEqual(c.tags.map((x) => x.toString('hex')), expected.map((x) => x.toString('hex')));
  const unlisted = tagOf(c.salt, t.unlisted).toString('hex');
  assert.ok(!c.tags.some((x) => x.toString('hex') === unlisted));
});
