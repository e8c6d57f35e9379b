// Artifacts the agent writes (a React component or an HTML document) run only
// inside a sandboxed frame without the interface's origin, under a policy
// that lets no request leave the frame: scripts need the page's nonce or are
// inline, images only from data: and blob:, no connections, frames, workers
// or forms. This module prepares sources and builds that frame's document.

import { invoke } from "@/lib/bridge";
import { isDesktop } from "@/lib/bridge";
import { pageNonce } from "@/lib/page_nonce";
import { readStored, writeStored } from "@/lib/storage";
import { dispatchPageEvent, PageEvents } from "@/lib/events";

export type ArtifactKind = "react" | "html";
export type ArtifactTheme = "light" | "dark";

export const kMaxPreviewSource = 128_000;
export const kTooLarge = "This preview is too large. Ask for a smaller visualization.";
export const kNoNonce = "Reopen the latest Ostrel build to enable previews.";
export const kBadNonce = "Preview authorization is unavailable.";
const kThemeKey = "ostrel.artifactTheme";

export function kindLabel(kind: ArtifactKind): string {
  return kind === "react" ? "React" : "HTML";
}

// ---- theme ----

export function artifactTheme(): ArtifactTheme {
  const stored = readStored(kThemeKey);
  if (stored === "light" || stored === "dark") return stored;
  if (typeof document === "undefined") return "dark";
  const root = document.documentElement;
  return root.getAttribute("data-theme") === "light" || root.classList.contains("light") ? "light" : "dark";
}

export function setArtifactTheme(theme: ArtifactTheme): void {
  writeStored(kThemeKey, theme);
  dispatchPageEvent(PageEvents.artifactTheme, { theme });
}

export function isThemeStorageKey(key: string | null): boolean {
  return key === null || key === kThemeKey;
}

// ---- sources ----

const kCompileCacheSize = 64;
const compiled = new Map<string, Promise<string>>();

// The script of a React source, compiled once per owner and source; a failed
// compile is forgotten so that it can be tried again.
function compileReact(owner: string, source: string): Promise<string> {
  const key = `${owner}\u0000${source}`;
  const cached = compiled.get(key);
  if (cached) {
    compiled.delete(key);
    compiled.set(key, cached);
    return cached;
  }
  const pending = invoke<unknown>("compile_ostrel_artifact", { expectedOwner: owner, source }).then((script) => {
    if (typeof script !== "string") throw new Error("React preview could not compile");
    return script;
  });
  pending.catch(() => compiled.delete(key));
  compiled.set(key, pending);
  while (compiled.size > kCompileCacheSize) compiled.delete(compiled.keys().next().value as string);
  return pending;
}

export function forgetCompiledArtifacts(): void {
  compiled.clear();
}

// An HTML source as it is, a React source compiled to its script.
export async function prepareSource(owner: string, kind: ArtifactKind, source: string): Promise<string> {
  if (source.length > kMaxPreviewSource) throw new Error(kTooLarge);
  return kind === "html" ? source : compileReact(owner, source);
}

// The page's script nonce for previews; an error text when previews cannot run.
export function previewNonce(): { nonce: string | null } | { error: string } {
  const nonce = pageNonce();
  if (nonce === null) return isDesktop() ? { error: kNoNonce } : { nonce: null };
  if (!/^[\w+/=-]+$/.test(nonce)) return { error: kBadNonce };
  return { nonce };
}

// ---- the preview document ----

const kPolicyHead = "default-src 'none'; script-src 'unsafe-inline'";
const kPolicyTail =
  "; style-src 'unsafe-inline'; img-src data: blob:; font-src data:; connect-src 'none'; frame-src 'none'; worker-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

export function previewPolicy(nonce: string | null): string {
  return `${kPolicyHead}${nonce ? ` 'nonce-${nonce}'` : ""}${kPolicyTail}`;
}

const kPageStyle =
  "html,body{margin:0;min-height:100%;background:var(--os-bg);color:var(--os-text);font:14px var(--os-font)}*{box-sizing:border-box}";

export const kThemeStyle = `:root{--os-bg:#050505;--os-surface:#101012;--os-surface-2:#1a1a1e;--os-text:#f4f4f5;--os-muted:#a1a1aa;--os-link:#ff6b8b;--os-success:#34d399;--os-success-bg:#0d221a;--os-warning:#fbbf24;--os-warning-bg:#231b08;--os-error:#fb7185;--os-error-bg:#2a1016;--os-focus:rgba(255,255,255,.22);--os-chart-1:#f23a5b;--os-chart-2:#3987e5;--os-chart-3:#c98500;--os-chart-4:#9085e9;--os-chart-5:#199e70;--os-chart-6:#d95926;color-scheme:dark;--os-accent:#ff3c58;--os-accent-2:#ff3c9a;--os-gradient:linear-gradient(to right,#ff3c58,#ff3c9a);--os-on-accent:#fff;--os-radius:16px;--os-font:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;--os-mono:ui-monospace,SFMono-Regular,Menlo,Consolas,"Liberation Mono",monospace}
:root[data-os-theme=light]{--os-bg:#faf8f6;--os-surface:#f1eeea;--os-surface-2:#e7e3de;--os-text:#121214;--os-muted:#5c5853;--os-link:#c8163f;--os-success:#03684a;--os-success-bg:#e2f1e8;--os-warning:#8a4b05;--os-warning-bg:#f8ebd5;--os-error:#b0103a;--os-error-bg:#fbe3e6;--os-focus:rgba(5,5,5,.22);--os-chart-1:#e0284a;--os-chart-2:#2a78d6;--os-chart-3:#b07400;--os-chart-4:#6250d6;--os-chart-5:#12895f;--os-chart-6:#cf4f1a;color-scheme:light}
:where(body){padding:20px;line-height:1.5}
:where(h1,h2,h3,h4){color:var(--os-text);font-weight:600;margin:0 0 12px}:where(h1){font-size:24px}:where(h2){font-size:18px}:where(h3){font-size:15px}:where(h4){font-size:14px}
:where(p,ul,ol,table,pre,blockquote){margin:0 0 12px}
:where(a){color:var(--os-link);text-decoration:underline}
:where(code){background:var(--os-surface-2);border-radius:6px;padding:1px 5px;font-family:var(--os-mono)}
:where(pre){background:var(--os-surface);border-radius:10px;padding:12px;overflow:auto;font-family:var(--os-mono)}:where(pre code){background:none;padding:0}
:where(blockquote){background:var(--os-surface);color:var(--os-muted);border-radius:10px;padding:10px 14px}
:where(table){background:var(--os-surface);border-radius:10px;border-collapse:separate;border-spacing:0;overflow:hidden}:where(th){color:var(--os-muted);text-align:left;font-weight:600}:where(th,td){padding:6px 10px}:where(tbody tr:nth-child(even)){background:var(--os-surface-2)}
:where(button){background:var(--os-surface-2);color:var(--os-text);border:0;border-radius:9999px;padding:6px 14px;font:inherit;cursor:pointer}
:where(input,select,textarea){background:var(--os-surface-2);color:var(--os-text);border:1px solid transparent;border-radius:10px;padding:6px 10px;font:inherit}
:where(:focus-visible){outline:1px solid var(--os-focus)}
.os-card{background:var(--os-surface);border-radius:var(--os-radius);padding:16px}.os-card .os-card{background:var(--os-surface-2)}
.os-grid{display:grid;gap:12px;grid-template-columns:repeat(auto-fill,minmax(200px,1fr))}
.os-row{display:flex;flex-wrap:wrap;gap:8px}
.os-stat{font-size:28px;font-weight:600;font-variant-numeric:tabular-nums}
.os-muted{color:var(--os-muted)}
.os-callout{--os-tone:var(--os-muted);background:var(--os-surface);border-radius:12px;padding:12px 14px}.os-callout>:first-child{font-weight:600;color:var(--os-tone)}
.os-pill{--os-tone:var(--os-muted);display:inline-block;border-radius:9999px;padding:2px 10px;background:var(--os-surface-2);color:var(--os-tone);font-size:12px}
.os-callout.os-success,.os-pill.os-success{--os-tone:var(--os-success);background:var(--os-success-bg)}
.os-callout.os-warning,.os-pill.os-warning{--os-tone:var(--os-warning);background:var(--os-warning-bg)}
.os-callout.os-error,.os-pill.os-error{--os-tone:var(--os-error);background:var(--os-error-bg)}
.os-tabs{display:inline-flex;gap:4px;background:var(--os-surface);border-radius:9999px;padding:4px}.os-tabs>[aria-selected=true],.os-tabs>[aria-pressed=true],.os-tabs>.os-active{background:var(--os-gradient);color:var(--os-on-accent)}
.os-btn{background:var(--os-gradient);color:var(--os-on-accent);border:0;border-radius:9999px;padding:8px 16px}
.os-btn-secondary{background:var(--os-surface-2);color:var(--os-text);border:0;border-radius:9999px;padding:8px 16px}
button:disabled,.os-btn:disabled,.os-btn-secondary:disabled{opacity:.5;cursor:default}`;

// Runs inside the frame. Reports ready, error or (in snapshot mode) a static
// copy of the document to the parent, and applies theme messages.
function bridgeScript(id: string, kind: ArtifactKind, snapshot: boolean): string {
  return `(function(){var ID=${JSON.stringify(id)},KIND=${JSON.stringify(kind)},SNAP=${snapshot ? "true" : "false"},done=false;
function send(status,html){try{parent.postMessage({type:"ostrel-artifact",id:ID,status:status,html:html||""},"*")}catch(e){}}
function fail(){if(!done){done=true;send("error")}}
addEventListener("error",fail);addEventListener("unhandledrejection",fail);
document.addEventListener("securitypolicyviolation",function(e){if(String(e.effectiveDirective||e.violatedDirective).indexOf("script-src")===0)fail()});
addEventListener("message",function(e){var d=e.data;if(e.source===parent&&d&&d.type==="ostrel-artifact-theme"&&(d.theme==="light"||d.theme==="dark"))document.documentElement.setAttribute("data-os-theme",d.theme)});
function visible(){if(KIND==="react"){var r=document.getElementById("root");return!!r&&r.childNodes.length>0}
var b=document.body;if(!b)return false;var w=document.createTreeWalker(b,NodeFilter.SHOW_ELEMENT|NodeFilter.SHOW_TEXT),n;
while((n=w.nextNode())){if(n.nodeType===3){if(n.nodeValue.trim()!==""&&!/^(SCRIPT|STYLE)$/.test(n.parentNode.nodeName))return true}else if(!/^(SCRIPT|STYLE|META)$/.test(n.nodeName))return true}return false}
function copy(){var c=document.documentElement.cloneNode(true),src=document.querySelectorAll("canvas"),dst=c.querySelectorAll("canvas");
for(var i=0;i<src.length&&i<dst.length;i++){try{var im=document.createElement("img");im.src=src[i].toDataURL();im.className=src[i].className;im.setAttribute("style",src[i].getAttribute("style")||"");im.width=src[i].width;im.height=src[i].height;dst[i].replaceWith(im)}catch(e){}}
var fi=document.querySelectorAll("input,textarea,select"),fo=c.querySelectorAll("input,textarea,select");
for(var j=0;j<fi.length&&j<fo.length;j++){var f=fi[j],g=fo[j];if(f.type==="checkbox"||f.type==="radio"){if(f.checked)g.setAttribute("checked","");else g.removeAttribute("checked")}else if(f.tagName==="TEXTAREA"){g.textContent=f.value}else if(f.tagName==="SELECT"){for(var k=0;k<g.options.length;k++){if(k===f.selectedIndex)g.options[k].setAttribute("selected","");else g.options[k].removeAttribute("selected")}}else{g.setAttribute("value",f.value)}}
var css="";for(var s=0;s<document.styleSheets.length;s++){try{var rs=document.styleSheets[s].cssRules;for(var q=0;q<rs.length;q++)css+=rs[q].cssText+"\\n"}catch(e){}}
c.querySelectorAll("script,style,link,meta").forEach(function(x){x.remove()});var st=document.createElement("style");st.textContent=css;(c.querySelector("head")||c).appendChild(st);return"<!doctype html>"+c.outerHTML}
function snap(){var last=Date.now(),start=last,o=new MutationObserver(function(){last=Date.now()});o.observe(document.documentElement,{subtree:true,childList:true,attributes:true,characterData:true});
(function wait(){var now=Date.now();if(now-last>=300||now-start>=2500){o.disconnect();send("snapshot",copy())}else setTimeout(wait,50)})()}
function check(){requestAnimationFrame(function(){requestAnimationFrame(function(){if(done)return;done=true;if(visible()){send("ready");if(SNAP)snap()}else send("error")})})}
if(document.readyState==="complete")check();else addEventListener("load",check)})();`;
}

export interface PreviewDocumentInput {
  prepared: string;
  kind: ArtifactKind;
  nonce: string | null;
  id: string;
  snapshot: boolean;
  theme: ArtifactTheme;
}

function escapeScripts(document: Document, nonce: string | null): void {
  for (const script of Array.from(document.querySelectorAll("script"))) {
    if (nonce) script.setAttribute("nonce", nonce);
    script.textContent = (script.textContent ?? "").replace(/<\/script/gi, "<\\/script");
  }
}

export function buildPreviewDocument(input: PreviewDocumentInput): string {
  const parser = new DOMParser();
  const doc =
    input.kind === "html"
      ? parser.parseFromString(input.prepared, "text/html")
      : parser.parseFromString('<!doctype html><html><head></head><body><div id="root"></div></body></html>', "text/html");
  const head = doc.head;
  const policy = doc.createElement("meta");
  policy.setAttribute("http-equiv", "Content-Security-Policy");
  policy.setAttribute("content", previewPolicy(input.nonce));
  const referrer = doc.createElement("meta");
  referrer.setAttribute("name", "referrer");
  referrer.setAttribute("content", "no-referrer");
  const theme = doc.createElement("style");
  theme.id = "ostrel-artifact-theme";
  theme.textContent = kThemeStyle;
  const bridge = doc.createElement("script");
  bridge.textContent = bridgeScript(input.id, input.kind, input.snapshot);
  head.prepend(policy, theme, bridge, referrer);
  const page = doc.createElement("style");
  page.id = "ostrel-artifact-page";
  page.textContent = kPageStyle;
  head.append(page);
  doc.documentElement.setAttribute("data-os-theme", input.theme);
  if (input.kind === "react") {
    const compiled = doc.createElement("script");
    compiled.textContent = input.prepared;
    doc.body.append(compiled);
  }
  escapeScripts(doc, input.nonce);
  return `<!doctype html>${doc.documentElement.outerHTML}`;
}

// A snapshot shown in a frame without scripts: the same theme and policy,
// no nonce, no bridge.
export function buildSnapshotDocument(snapshot: string, theme: ArtifactTheme): string {
  const doc = new DOMParser().parseFromString(snapshot, "text/html");
  for (const script of Array.from(doc.querySelectorAll("script"))) script.remove();
  const policy = doc.createElement("meta");
  policy.setAttribute("http-equiv", "Content-Security-Policy");
  policy.setAttribute("content", previewPolicy(null));
  const style = doc.createElement("style");
  style.textContent = kThemeStyle;
  doc.head.prepend(policy, style);
  doc.documentElement.setAttribute("data-os-theme", theme);
  return `<!doctype html>${doc.documentElement.outerHTML}`;
}

// ---- export ----

// "Q3 Sales: Plan!" → "q3-sales-plan.html".
export function exportFileName(title: string, kind: ArtifactKind): string {
  const base = title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 60)
    .replace(/-+$/g, "");
  return `${base || "artifact"}.${kind === "react" ? "tsx" : "html"}`;
}

export function exportType(kind: ArtifactKind): string {
  return kind === "react" ? "text/plain" : "text/html";
}
