// Opens the messaging cipher's first message independently of our C++ code:
// X25519, HKDF, HMAC and AES-256-GCM from node:crypto, ML-KEM-1024 from
// @noble/post-quantum. The transcript comes from the program named by
// OSTREL_MSG_TRANSCRIPT (testing/msg_xcheck/transcript.cpp).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import { ml_kem1024 } from '@noble/post-quantum/ml-kem.js';

const hex = (s) => Buffer.from(s, 'hex');
const X25519_PKCS8 = hex('302e020100300506032b656e04220420');
const X25519_SPKI = hex('302a300506032b656e032100');
const ED25519_PKCS8 = hex('302e020100300506032b657004220420');

const privX = (raw) => crypto.createPrivateKey({ key: Buffer.concat([X25519_PKCS8, raw]), format: 'der', type: 'pkcs8' });
const pubX = (raw) => crypto.createPublicKey({ key: Buffer.concat([X25519_SPKI, raw]), format: 'der', type: 'spki' });
const publicOf = (raw) => crypto.createPublicKey(privX(raw)).export({ format: 'der', type: 'spki' }).subarray(12);
const dh = (priv, pub) => crypto.diffieHellman({ privateKey: privX(priv), publicKey: pubX(pub) });
const hkdf = (salt, ikm, info, n) => Buffer.from(crypto.hkdfSync('sha256', ikm, salt, Buffer.from(info), n));
const hmacByte = (key, b) => crypto.createHmac('sha256', key).update(Buffer.from([b])).digest();
const clamp = (seed) => {
  const k = Buffer.from(seed);
  k[0] &= 0xf8;
  k[31] = (k[31] & 0x3f) | 0x40;
  return k;
};

function sharedKey(parts, ss) {
  const ikm = Buffer.concat([Buffer.alloc(32, 0xff), ...parts, ss]);
  return { ikm, sk: hkdf(Buffer.alloc(32), ikm, 'OstrelMsg-v1/PQXDH/X25519/SHA-256/ML-KEM-1024', 32) };
}

function kdfRk(root, out) {
  const okm = hkdf(root, out, 'OstrelMsg-v1/Ratchet', 64);
  return { root: okm.subarray(0, 32), chain: okm.subarray(32) };
}

function unpad(buf) {
  let p = buf.length;
  while (p > 0 && buf[p - 1] === 0) p--;
  assert.equal(buf[p - 1], 0x80, 'padding marker');
  return buf.subarray(0, p - 1);
}

function parse(message) {
  let at = 0;
  const take = (n) => message.subarray(at, (at += n));
  assert.equal(take(1)[0], 0x41);
  assert.equal(take(1)[0], 2, 'a first message is a pre-key message');
  const h = { identity: take(32), base: take(32), spk: take(4).readUInt32BE(), pq: take(4).readUInt32BE() };
  h.hasOneTime = take(1)[0] === 1;
  if (h.hasOneTime) h.oneTime = take(4).readUInt32BE();
  h.ct = take(1568);
  const ratchet = take(32);
  const previous = take(4).readUInt32BE();
  const counter = take(4).readUInt32BE();
  return { h, ratchet, previous, counter, headerBytes: message.subarray(0, at), ciphertext: message.subarray(at) };
}

test('node:crypto agrees with RFC 7748 and RFC 8032', () => {
  const a = hex('77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a');
  const b = hex('5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb');
  assert.equal(dh(a, publicOf(b)).toString('hex'), '4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742');
  const sk = crypto.createPrivateKey({
    key: Buffer.concat([ED25519_PKCS8, hex('9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60')]),
    format: 'der', type: 'pkcs8' });
  assert.equal(crypto.sign(null, Buffer.alloc(0), sk).toString('hex'),
    'e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b');
});

const transcript = JSON.parse(execFileSync(process.env.OSTREL_MSG_TRANSCRIPT, { encoding: 'utf8' }));

for (const [name, t] of Object.entries(transcript)) {
  test(`an independent implementation opens our first message ${name}`, () => {
    const m = parse(hex(t.message));
    const draws = hex(t.alice_draws);
    const alicePub = publicOf(hex(t.alice_identity));
    assert.deepEqual(m.h.identity, alicePub);
    // The ephemeral key is the first draw, the ML-KEM message the second.
    assert.deepEqual(m.h.base, publicOf(clamp(draws.subarray(0, 32))));
    const kem = ml_kem1024.keygen(hex(t.bob_pq_seed));
    assert.deepEqual(Buffer.from(kem.publicKey), hex(t.bob_pq_public));
    const enc = ml_kem1024.encapsulate(kem.publicKey, draws.subarray(32, 64));
    assert.deepEqual(Buffer.from(enc.cipherText), m.h.ct);
    const ss = Buffer.from(ml_kem1024.decapsulate(m.h.ct, kem.secretKey));
    assert.deepEqual(ss, Buffer.from(enc.sharedSecret));

    const parts = [dh(hex(t.bob_signed), m.h.identity), dh(hex(t.bob_identity), m.h.base), dh(hex(t.bob_signed), m.h.base)];
    assert.equal(m.h.hasOneTime, t.bob_one_time !== '');
    if (m.h.hasOneTime) parts.push(dh(hex(t.bob_one_time), m.h.base));
    const { ikm, sk } = sharedKey(parts, ss);
    assert.equal(ikm.length, m.h.hasOneTime ? 192 : 160);
    assert.equal(m.headerBytes.length, 2 + (m.h.hasOneTime ? 1645 : 1641) + 40);

    // The responder's first ratchet step: its receiving chain is the
    // initiator's first sending chain.
    const { chain } = kdfRk(sk, dh(hex(t.bob_signed), m.ratchet));
    assert.equal(m.counter, 0);
    const seed = hmacByte(chain, 0x01);
    const keys = hkdf(Buffer.alloc(32), seed, 'OstrelMsg-v1/MessageKeys', 44);
    const ad = Buffer.concat([Buffer.from('OstrelMsg-v1/AD'), alicePub, hex(t.bob_identity_public), m.headerBytes]);
    const body = m.ciphertext.subarray(0, m.ciphertext.length - 16);
    const decipher = crypto.createDecipheriv('aes-256-gcm', keys.subarray(0, 32), keys.subarray(32, 44));
    decipher.setAAD(ad);
    decipher.setAuthTag(m.ciphertext.subarray(m.ciphertext.length - 16));
    const padded = Buffer.concat([decipher.update(body), decipher.final()]);
    assert.equal(padded.length, 160);
    assert.equal(unpad(padded).toString('utf8'), t.text);
  });
}
