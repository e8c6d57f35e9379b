// The page script of the LinkedIn window. It runs at the start of every
// page of the top frame and only on the LinkedIn site; it watches nothing
// but the address path, reads page content only when the owner clicks its
// button, and reaches the program only through the capture address.
#include "desktop/shell/linkedin_web.h"

namespace ostrel::linkedin_web {

namespace {

constexpr char kScript[] = R"JS((function () {
  'use strict';
  var ORIGIN = 'https://www.linkedin.com';
  var DOMAIN = 'linkedin.com';
  var IMAGE_HOST = 'licdn.com';
  var CAPTURE = ORIGIN + '/__ostrel_save_profile?p=';
  var LABEL = 'Save to Ostrel';
  var PROFILE_PATH = /^\/in\/([^\/?#]+)\/?$/;
  var HEADLINE = ['[data-generated-suggestion-target]', '.text-body-medium.break-words',
                  '.pv-text-details__left-panel .text-body-medium', '[data-field="headline"]'];
  var LOCATION = ['.text-body-small.inline.t-black--light.break-words',
                  '.pv-text-details__left-panel .text-body-small', '[data-field="location"]'];
  var COMPANY = ['[data-field="experience_company_logo"] span', '[data-field="current-company"]'];
  var PHOTO = ['img.pv-top-card-profile-picture__image', 'img.pv-top-card-profile-picture__image--show',
               'img[class*="profile-picture"]', 'img[data-field="photo"]'];

  function fold(text) { return String(text || '').replace(/\s+/g, ' ').trim(); }
  function textOf(element) { return element ? fold(element.textContent).slice(0, 300) : ''; }
  function firstOf(root, selectors) {
    for (var i = 0; i < selectors.length; i++) {
      var text = textOf(root.querySelector(selectors[i]));
      if (text) return text;
    }
    return '';
  }
  function metaContent(doc, name) {
    var meta = doc.querySelector('meta[property="' + name + '"]') || doc.querySelector('meta[name="' + name + '"]');
    return meta ? (meta.getAttribute('content') || '') : '';
  }
  function safePhoto(address) {
    try {
      var url = new URL(address);
      var host = url.hostname;
      if (url.protocol === 'https:' && (host === IMAGE_HOST || host.endsWith('.' + IMAGE_HOST))) return url.href;
    } catch (e) {}
    return '';
  }
  function companyOf(card) {
    var labelled = card.querySelectorAll('[aria-label]');
    for (var i = 0; i < labelled.length; i++) {
      var label = labelled[i].getAttribute('aria-label') || '';
      if (label.indexOf('Current company') !== 0) continue;
      var company = label.replace(/^current company:\s*/i, '').replace(/\.\s*click to skip[\s\S]*$/i, '').trim();
      return company || textOf(labelled[i]);
    }
    return '';
  }

  function extract(doc, loc) {
    var match = PROFILE_PATH.exec(loc.pathname);
    if (!match) return null;
    var handle = match[1];
    var main = doc.querySelector('main') || doc.body;
    if (!main) return null;
    var heading = main.querySelector('h1');
    var title = metaContent(doc, 'og:title').trim().replace(/\s*[|\u2013-]\s*linkedin\s*$/i, '');
    var name = textOf(heading);
    if (!name) name = fold(title.split(/\s[\u2013-]\s/)[0]);
    var card = heading ? (heading.closest('section') || heading.parentElement) : main;
    var headline = firstOf(card, HEADLINE);
    var location = firstOf(card, LOCATION);
    var company = companyOf(card) || firstOf(card, COMPANY);
    var role = '';
    var at = /^(.+?)\s+(?:at|@)\s+(.+)$/i.exec(headline);
    if (at) {
      role = at[1].trim();
      if (!company) company = at[2].split(/\s[|\u00b7]\s/)[0].trim();
    }
    var photo = '';
    for (var i = 0; i < PHOTO.length; i++) {
      var image = card.querySelector(PHOTO[i]);
      if (image) {
        photo = safePhoto(image.getAttribute('src') || '');
        break;
      }
    }
    if (!photo) photo = safePhoto(metaContent(doc, 'og:image'));
    var canonical = doc.querySelector('link[rel="canonical"]');
    if (canonical) {
      try {
        var written = PROFILE_PATH.exec(new URL(canonical.getAttribute('href') || '', loc.href).pathname);
        if (written && written[1].toLowerCase() === handle.toLowerCase()) handle = written[1];
      } catch (e) {}
    }
    return {
      name: name.slice(0, 160), headline: headline, company: company.slice(0, 200), role: role.slice(0, 200),
      location: location, photoUrl: photo, profileUrl: ORIGIN + '/in/' + handle + '/'
    };
  }

  var hook = window.__OSTREL_LINKEDIN_TEST__;
  if (hook && hook.enabled === true) {
    hook.extract = extract;
    return;
  }
  if (window.top !== window) return;
  var host = location.hostname;
  if (!(host === DOMAIN || host.endsWith('.' + DOMAIN))) return;

  function encode(record) {
    var bytes = new TextEncoder().encode(JSON.stringify(record));
    var binary = '';
    for (var i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
    return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  var holder = null, button = null, timer = null, lastPath = null;
  function flash(text) {
    button.textContent = text;
    clearTimeout(timer);
    timer = setTimeout(function () { button.textContent = LABEL; }, 2500);
  }
  function makeButton() {
    var element = document.createElement('div');
    element.setAttribute('data-ostrel-save', '');
    element.style.cssText = 'position:fixed;right:20px;bottom:20px;z-index:2147483647;';
    var root = element.attachShadow({ mode: 'closed' });
    var style = document.createElement('style');
    style.textContent =
      'button{font:600 13px -apple-system,BlinkMacSystemFont,system-ui,sans-serif;color:#fff;border:0;' +
      'border-radius:999px;padding:9px 16px;cursor:pointer;box-shadow:none;' +
      'background:linear-gradient(to right,#FF3C58,#FF3C9A)}' +
      'button:focus:not(:focus-visible){outline:none}' +
      'button:focus-visible{outline:1px solid rgba(255,255,255,0.22);outline-offset:2px}' +
      'button:disabled{opacity:0.6;cursor:default}';
    button = document.createElement('button');
    button.type = 'button';
    button.textContent = LABEL;
    button.setAttribute('aria-label', 'Save this LinkedIn profile to Ostrel');
    button.addEventListener('click', function (event) {
      if (!event.isTrusted) return;
      var record = extract(document, location);
      if (!record || !record.name) {
        flash('Name not found on this page');
        return;
      }
      location.href = CAPTURE + encode(record);
      flash('Opened in Ostrel');
    });
    root.appendChild(style);
    root.appendChild(button);
    return element;
  }
  function check() {
    var path = location.pathname;
    var profile = PROFILE_PATH.test(path);
    var present = !!(holder && holder.isConnected);
    if (path === lastPath && (present || !profile)) return;
    lastPath = path;
    if (profile) {
      if (document.body && !present) {
        holder = makeButton();
        document.body.appendChild(holder);
      }
    } else if (holder) {
      holder.remove();
      holder = null;
    }
  }
  ['pushState', 'replaceState'].forEach(function (name) {
    var original = history[name];
    history[name] = function () {
      var result = original.apply(this, arguments);
      check();
      return result;
    };
  });
  window.addEventListener('popstate', check);
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', check);
  } else {
    check();
  }
  setInterval(check, 1000);
})();
)JS";

}  // namespace

const std::string& page_script() {
  static const std::string kText = kScript;
  return kText;
}

}  // namespace ostrel::linkedin_web
