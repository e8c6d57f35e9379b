// Draws the pictures the interface ships in public/: the integrations'
// artwork and the local apps' icons as 256-pixel tiles, the agent's face as
// square PNGs from public/agent-face/neutral.svg, and the provenance record
// assets/integrations/sources.json with every file's checksum. Brand marks
// come from the Simple Icons set (CC0 1.0, the npm package pinned in
// package-lock.json), plain app kinds from the Lucide set (ISC) the
// interface already uses, and a brand neither set has gets the program's own
// mark. Run from web/ with rsvg-convert installed:
//   node scripts/make_pictures.mjs
// The face SVGs themselves are written by the static pictures test
// (OSTREL_WRITE_PICTURES=1 npx vitest run test/static_pictures.test.tsx).

import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const kPublic = "public";
const kTileSize = 256;
const kRetrieved = "2026-12-28";
const simpleIcons = JSON.parse(readFileSync("node_modules/simple-icons/package.json", "utf8")).version;
const lucide = JSON.parse(readFileSync("node_modules/lucide-react/package.json", "utf8")).version;

// file, app, and where its mark comes from: a Simple Icons slug, a Lucide
// icon with its tile colour, or the program's own mark.
const kPictures = [
  ["assets/integrations/google-calendar.png", "Google Calendar", { brand: "googlecalendar" }],
  ["assets/integrations/instagram.png", "Instagram", { brand: "instagram" }],
  ["assets/integrations/apple-health.png", "Apple Health", { brand: "apple" }],
  ["assets/integrations/spotify.png", "Spotify", { brand: "spotify" }],
  ["assets/integrations/gmail.png", "Gmail", { brand: "gmail" }],
  ["assets/integrations/facebook.png", "Facebook", { brand: "facebook" }],
  ["assets/integrations/tiger-brokers.png", "Tiger Trade", { own: true }],
  ["assets/integrations/dayone.png", "Day One", { own: true }],
  ["assets/integrations/linkedin.png", "LinkedIn", { own: true }],
  ["assets/integrations/strava.png", "Strava", { brand: "strava" }],
  ["assets/integrations/linear.png", "Linear", { brand: "linear" }],
  ["assets/integrations/mem.png", "Mem", { own: true }],
  ["assets/integrations/google.png", "Google (used for Google Takeout)", { brand: "google" }],
  ["assets/integrations/apple.png", "Apple", { brand: "apple" }],
  ["assets/integrations/coincess.png", "Coincess", { own: true }],
  ["assets/integrations/apple-calendar.png", "Calendar", { icon: "calendar", fill: "#ef4444" }],
  ["assets/integrations/apple-music.png", "Music", { brand: "applemusic" }],
  ["assets/integrations/icloud-contacts.png", "Contacts", { brand: "icloud" }],
  ["icons/apps/mail.png", "Mail", { icon: "mail", fill: "#2563eb" }],
  ["icons/apps/messages.png", "Messages", { brand: "imessage" }],
  ["icons/apps/notes.png", "Notes", { icon: "sticky-note", fill: "#d97706" }],
  ["icons/apps/photos.png", "Photos", { icon: "image", fill: "#db2777" }],
  ["icons/apps/whatsapp.png", "WhatsApp", { brand: "whatsapp" }],
  ["icons/apps/signal.png", "Signal", { brand: "signal" }],
  ["icons/apps/telegram.png", "Telegram", { brand: "telegram" }],
  ["icons/apps/contacts.png", "Contacts", { icon: "contact", fill: "#7c3aed" }],
];

const kFaceSizes = [16, 32, 64, 128, 256];

function brandOf(slug) {
  const data = JSON.parse(readFileSync("node_modules/simple-icons/data/simple-icons.json", "utf8"));
  const icons = Array.isArray(data) ? data : data.icons;
  const entry = icons.find((icon) => icon.slug === slug);
  if (!entry) throw new Error(`Simple Icons has no ${slug}`);
  const path = /<path d="([^"]+)"/.exec(readFileSync(`node_modules/simple-icons/icons/${slug}.svg`, "utf8"))[1];
  return { hex: `#${entry.hex}`, path };
}

// Near-black brands stand on a dark grey tile so they show on the dark page.
function tileFill(hex) {
  const [r, g, b] = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16) / 255);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b < 0.08 ? "#2c2c30" : hex;
}

async function lucideNode(name) {
  const module = await import(`../node_modules/lucide-react/dist/esm/icons/${name}.mjs`);
  return module.__iconData.node
    .map(([tag, attrs]) => `<${tag} ${Object.entries(attrs).filter(([key]) => key !== "key").map(([key, value]) => `${key}="${value}"`).join(" ")}/>`)
    .join("");
}

const tile = (fill, inner) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="${kTileSize}" height="${kTileSize}" viewBox="0 0 256 256">` +
  `<rect width="256" height="256" rx="56" fill="${fill}"/>${inner}</svg>`;

async function pictureOf(source) {
  if (source.brand) {
    const { hex, path } = brandOf(source.brand);
    return {
      svg: tile(tileFill(hex), `<g transform="translate(56 56) scale(6)"><path d="${path}" fill="#fff"/></g>`),
      source: `npm:simple-icons@${simpleIcons}/icons/${source.brand}.svg`,
      method: "Simple Icons brand mark (CC0 1.0) in white on a tile of its brand colour, rendered to a 256-pixel PNG with rsvg-convert.",
    };
  }
  if (source.icon) {
    const node = await lucideNode(source.icon);
    return {
      svg: tile(
        source.fill,
        `<g transform="translate(48 48) scale(6.667)" fill="none" stroke="#fff" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${node}</g>`,
      ),
      source: `npm:lucide-react@${lucide}/dist/esm/icons/${source.icon}.mjs`,
      method: "Lucide icon (ISC) in white on a coloured tile, rendered to a 256-pixel PNG with rsvg-convert; no brand mark is kept for this app.",
    };
  }
  const mark = readFileSync(join(kPublic, "ostrel-logo.svg"), "utf8").trim().replace(/^<svg[^>]*>|<\/svg>$/g, "");
  return {
    svg: tile("#1a1a1e", `<g transform="translate(68 73) scale(3.75)">${mark}</g>`),
    source: "ostrel-logo.svg",
    method: "The program's own mark on a dark tile, rendered to a 256-pixel PNG with rsvg-convert: no kept icon set has this brand.",
  };
}

function render(svgFile, pngFile, size) {
  execFileSync("rsvg-convert", ["-w", String(size), "-h", String(size), "-o", pngFile, svgFile]);
}

const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

const work = mkdtempSync(join(tmpdir(), "ostrel-pictures-"));
try {
  const records = [];
  for (const [file, app, source] of kPictures) {
    const picture = await pictureOf(source);
    const svg = join(work, "tile.svg");
    writeFileSync(svg, picture.svg);
    mkdirSync(join(kPublic, file, ".."), { recursive: true });
    render(svg, join(kPublic, file), kTileSize);
    records.push({ file, source: picture.source, app, method: picture.method, sha256: sha256(join(kPublic, file)), retrieved: kRetrieved });
  }
  writeFileSync(join(kPublic, "assets/integrations/sources.json"), `${JSON.stringify(records, null, 2)}\n`);
  for (const size of kFaceSizes) render(join(kPublic, "agent-face/neutral.svg"), join(kPublic, `agent-face/ostrel-bot-${size}.png`), size);
} finally {
  rmSync(work, { recursive: true, force: true });
}
