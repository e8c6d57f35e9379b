// The views that scripts/screens captures, in order, and the page steps that
// open and close each one. `open(name)` is called again and again until it
// answers "ready|…" (or "skip|why", or
// "window|label" for a page of a window of its own, which the driver opens
// and captures instead of the main window, or "connect|linear" for a view
// that needs Linear connected, which the driver connects once, or
// "link|address" for a view that a link from outside opens, which the
// driver hands to the program once);
// `close(name)` until it answers "closed", after the view's own closing
// steps, if it has any. Every step is written so that calling it again does
// no harm: it looks at the page first.
window.__ostrelScreens = (function () {
  var text = function (el) { return (el.innerText || el.textContent || "").trim(); };
  var all = function (selector, root) { return Array.from((root || document).querySelectorAll(selector)); };
  var button = function (label, root) {
    return all("button, [role=menuitem], [role=menuitemradio], [role=tab]", root).filter(function (b) {
      return text(b) === label || b.getAttribute("aria-label") === label;
    })[0];
  };
  var press = function (label, root) {
    var b = button(label, root);
    if (!b) return false;
    b.click();
    return true;
  };
  var dialogOpen = function () { return all("[role=dialog], [role=alertdialog], [role=menu]").length > 0; };
  var workspace = function () { return document.querySelector("section.os-workspace"); };
  var sharedShown = function () {
    var s = document.querySelector(".os-shared-screen");
    return s && !s.hidden;
  };
  var busy = function (root) { return all(".ostrel-loading", root || document).length > 0; };
  var seen = {};
  // Settled: the condition held on two polls in a row, a little apart.
  var settle = function (name, ok) {
    if (!ok) { delete seen[name]; return false; }
    var now = Date.now();
    if (!seen[name]) seen[name] = now;
    return now - seen[name] > 600;
  };

  // A page of the sidebar; `local` turns local mode on for the pages that
  // are otherwise shown through the shared screen.
  var kTitles = {};
  var sidebarPage = function (label, local) {
    return function (name) {
      var w = workspace();
      if (!w || w.getAttribute("aria-label") !== (kTitles[label] || label)) {
        var nav = document.querySelector("nav.os-sidebar");
        if (!nav) return "waiting|no sidebar";
        return press(label, nav) ? "waiting|opened " + label : "waiting|no " + label + " in the sidebar";
      }
      if (local && sharedShown()) {
        press("Local mode", document.querySelector(".os-shared-screen"));
        return "waiting|local mode";
      }
      return settle(name, !busy(w)) ? "ready|" + text(w).slice(0, 80) : "waiting|loading";
    };
  };
  // A source's page, reached as the owner reaches it: Integrations in the
  // sidebar, then the catalogue card's "Open <card>". Answers what is still
  // being opened, or null once the page titled `label` shows.
  // Some open in a page of their own, others (Instagram) inside the
  // Integrations page, under its "← All integrations", with their heading.
  var kCards = { iMessage: "Messages" };
  var pageFromCatalogue = function (label) {
    var w = workspace();
    var title = w && w.getAttribute("aria-label");
    if (title === label) return null;
    var back = w && button("\u2190 All integrations", w);
    if (title === "Integrations" && back) {
      var heading = all("h1", w).map(text)[0];
      if (heading === label) return null;
    }
    if (back) {
      back.click();
      return "waiting|back to the catalogue";
    }
    if (title !== "Integrations") {
      var nav = document.querySelector("nav.os-sidebar");
      if (!nav) return "waiting|no sidebar";
      return press("Integrations", nav) ? "waiting|opened Integrations" : "waiting|no Integrations in the sidebar";
    }
    var grid = w.querySelector(".os-catalogue-grid");
    if (!grid) return "waiting|no catalogue";
    var open = button("Open " + (kCards[label] || label), grid);
    if (!open) return "waiting|no Open " + (kCards[label] || label);
    if (open.disabled) return "waiting|Open " + (kCards[label] || label) + " is disabled";
    open.scrollIntoView({ block: "center" });
    open.click();
    return "waiting|opening " + label;
  };
  var catalogueSourcePage = function (label) {
    return function (name) {
      var opening = pageFromCatalogue(label);
      if (opening) return opening;
      var w = workspace();
      return settle(name, !busy(w)) ? "ready|" + text(w).slice(0, 80) : "waiting|loading";
    };
  };
  // A Settings section: the dialog opened at Account, then the section's
  // entry pressed as the owner would. A section that lives on the web opens
  // there and is captured as the window shows it then.
  var pressedAt = {};
  // Views that asked for a sync already, so that each asks once.
  var syncAsked = {};
  var settings = function (label) {
    return function (name) {
      var d = document.querySelector(".os-settings-dialog");
      if (!d && !pressedAt[name]) {
        window.dispatchEvent(new CustomEvent("ostrel:open-workspace-settings", { detail: { section: "account" } }));
        return "waiting|opening settings";
      }
      var current = d && d.querySelector(".os-settings-entry[aria-current=page]");
      if (current && text(current) === label) return settle(name, !busy(d)) ? "ready|" + label : "waiting|loading";
      if (!pressedAt[name]) {
        if (!press(label, d.querySelector(".os-settings-nav") || d)) return "waiting|no entry " + label;
        pressedAt[name] = Date.now();
        return "waiting|pressed " + label;
      }
      return Date.now() - pressedAt[name] > 1500 ? "ready|" + label + " (opened elsewhere)" : "waiting|opening " + label;
    };
  };
  // Opens `first` (a way in, as steps) until `shown` finds the dialog.
  var dialog = function (ways, shown) {
    return function (name) {
      var found = shown();
      if (found) {
        var r = found.getBoundingClientRect();
        return settle(name, true) ? "ready|" + [r.left, r.top, r.width, r.height].map(Math.round).join(",") + " " + text(found).slice(0, 60) : "waiting|settling";
      }
      for (var i = 0; i < ways.length; i++) {
        var r = ways[i]();
        if (r !== true) return "waiting|" + r;
      }
      return "waiting|opened";
    };
  };
  // A reader's conversation that has read its messages: its Refresh is
  // enabled again and its list no longer says it is reading.
  var conversationOpened = function (c) {
    if (!c || busy(c)) return false;
    var refresh = button("Refresh conversation", c);
    var list = c.querySelector(".ostrel-message-list");
    return !!refresh && !refresh.disabled && !!list && !/^Reading this conversation/.test(text(list));
  };
  var chatPill = function (prefix) {
    return function () {
      var b = all("button.ostrel-pill").filter(function (x) { return (x.getAttribute("aria-label") || "").indexOf(prefix) === 0; })[0];
      if (!b) return "no " + prefix + " pill";
      if (b.getAttribute("aria-expanded") !== "true") b.click();
      return true;
    };
  };
  var ensure = function (label) {
    return function () {
      var w = workspace();
      if (w && w.getAttribute("aria-label") === label) return true;
      press(label, document.querySelector("nav.os-sidebar"));
      return "opening " + label;
    };
  };
  // The Inbox's Messages tab: what is still being opened, nothing once it shows.
  var messagesTab = function (name) {
    var w = workspace();
    if (!w || w.getAttribute("aria-label") !== "Inbox") return sidebarPage("Inbox", false)(name);
    var tab = all("[role=tab]", w).filter(function (t) { return /^Messages/.test(text(t)); })[0];
    if (!tab) return "waiting|no Messages tab";
    if (tab.getAttribute("aria-selected") !== "true") { tab.click(); return "waiting|Messages tab"; }
    return null;
  };
  // The Inbox's Messages tab with the conversation of the row whose name
  // `who` matches opened, once `opened` (a selector in the pane) shows it.
  var inboxConversation = function (who, opened) {
    return function (name) {
      var opening = messagesTab(name);
      if (opening) return opening;
      var w = workspace();
      var pane = w && w.querySelector(".os-inbox-pane");
      var shown = pane && pane.querySelector(opened);
      if (shown) return settle(name, !busy(pane) && all(".ostrel-bubble-row, .ostrel-thread-message", pane).length > 0) ? "ready|" + text(shown).slice(0, 80) : "waiting|reading";
      var back = pane && button("Back to conversations", pane);
      if (back) { back.click(); return "waiting|back to the list"; }
      var row = all(".os-conversation-row", w).filter(function (r) { return who.test(text(r)); })[0];
      if (!row) return "waiting|no row for " + who;
      if (pressedAt[name] && Date.now() - pressedAt[name] < 3000) return "waiting|opening";
      row.click();
      pressedAt[name] = Date.now();
      return "waiting|opening";
    };
  };
  var backToConversations = function () {
    var pane = document.querySelector(".os-inbox-pane");
    var back = pane && button("Back to conversations", pane);
    if (!back) return true;
    back.click();
    return "back to the list";
  };
  // The agent settings dialog on `runtime`, scrolled to its runtime; with
  // `linear`, once Linear is connected, scrolled to the Linear card and Use
  // Linear in chat.
  var agentSettings = function (runtime, linear) {
    return function (name) {
      var d = document.querySelector(".ostrel-agent-settings");
      if (!d) {
        var pill = all("button.ostrel-agent-pill")[0];
        if (!pill || pill.disabled) return "waiting|no agent pill";
        pill.click();
        return "waiting|opening the agent settings";
      }
      var radios = all('input[name="ostrel-runtime"]', d);
      var wanted = radios[runtime === "local" ? 3 : 0];
      if (!wanted) return "waiting|no runtimes";
      if (!wanted.checked) { wanted.click(); return "waiting|choosing " + runtime; }
      var block = d.querySelector('section[aria-label="Runtime"]');
      block.scrollIntoView({ block: "start" });
      var list = d.querySelector(".ostrel-model-choice select");
      var loading = !list || /^Loading models/.test(list.options[0] ? list.options[0].textContent : "");
      var local = runtime !== "local" || /(Runs on your|No local model server answered)/.test(text(block));
      var card = d.querySelector('[aria-label="Linear connection"]');
      if (!linear) return settle(name, !loading && local && !!card) ? "ready|" + text(block).slice(0, 80) : "waiting|reading";
      if (!card) return "waiting|no Linear card";
      var use = all(".ostrel-agent-linear label", d).filter(function (l) { return text(l) === "Use Linear in chat"; })[0];
      if (!use) return button("Disconnect from Ostrel", card) ? "waiting|no Use Linear in chat" : "connect|linear";
      d.querySelector(".ostrel-agent-linear").scrollIntoView({ block: "center" });
      return settle(name, !loading && local) ? "ready|" + text(card).slice(0, 80) : "waiting|reading";
    };
  };
  // Closing the Linear picture's dialog disconnects Linear first, as the
  // owner would, so that the views after it see Linear off.
  var disconnectLinear = function () {
    var card = document.querySelector('.ostrel-agent-settings [aria-label="Linear connection"]');
    if (!card || button("Connect Linear", card)) return true;
    if (press("Disconnect from Ostrel", card)) return "disconnecting Linear";
    return "waiting for Linear to disconnect";
  };
  var kLinearRequest = "Create a Linear issue for the leaking kitchen tap";
  var chatCard = function () { return document.querySelector('.ostrel-chat [role=log] [aria-label="Linear connection"]'); };
  var composerBox = function () { return document.querySelector('.ostrel-chat [role=textbox][aria-label^="Message "]'); };
  var chatLinearCard = function (name) {
    var card = chatCard();
    if (card) {
      card.scrollIntoView({ block: "end" });
      return settle(name, true) ? "ready|" + text(card).slice(0, 80) : "waiting|settling";
    }
    var box = composerBox();
    if (!box || !box.editor) return "waiting|no composer";
    if (text(box) !== kLinearRequest) { box.editor.commands.setContent(kLinearRequest); return "waiting|typing"; }
    var send = document.querySelector("[data-testid=send-message]");
    if (!send || send.disabled) return "waiting|Send is off";
    send.click();
    return "waiting|sent";
  };
  var keepLinearDraft = function () {
    var card = chatCard();
    if (card) return press("Keep as draft", card) ? "keeping the draft" : "waiting for Keep as draft";
    var box = composerBox();
    if (box && box.editor && text(box)) { box.editor.commands.clearContent(true); return "clearing the draft"; }
    return true;
  };
  var views = [
    ["today-shared", sidebarPage("Today", false)],
    ["today", sidebarPage("Today", true)],
    ["inbox", sidebarPage("Inbox", false)],
    ["inbox-messages", function (name) {
      var w = workspace();
      var opening = messagesTab(name);
      if (opening) return opening;
      return settle(name, all(".os-conversation-row", w).length > 0) ? "ready|" + all(".os-conversation-row", w).length + " rows" : "waiting|no rows";
    }],
    // A conversation opened from the Inbox's list, as the owner reads it:
    // Anna's on Messages, Clara's on WhatsApp; the list comes back after.
    ["inbox-conversation-messages", inboxConversation(/Anna|555.?0001/, "section.ostrel-conversation"), backToConversations],
    ["inbox-conversation-whatsapp", inboxConversation(/Clara/, ".ostrel-local-thread"), backToConversations],
    // The thread with the second owner the driver set up on its relay.
    ["inbox-ostrel", function (name) {
      var w = workspace();
      var opening = messagesTab(name);
      if (opening) return opening;
      var chip = button("Ostrel", document.querySelector('[aria-label="Filter conversations"]') || w);
      if (!chip) return "waiting|no Ostrel chip";
      if (chip.getAttribute("aria-pressed") !== "true") { chip.click(); return "waiting|Ostrel chip"; }
      var m = document.querySelector('[aria-label="Ostrel Messages"]');
      if (!m) return "waiting|not set up: " + text(w).slice(0, 200);
      var t = document.querySelector('[aria-label="Ostrel conversation with bob"]');
      if (!t) {
        var row = all("button", m).filter(function (b) { return /^bob/.test(text(b)); })[0];
        if (row) row.click();
        return "waiting|opening bob";
      }
      return settle(name, all('[aria-label="Messages"] li', t).length >= 2) ? "ready|" + text(t).slice(0, 80) : "waiting|thread";
    }],
    ["timeline", sidebarPage("Timeline", false)],
    ["photos", sidebarPage("Photos", false)],
    ["integrations", sidebarPage("Integrations", false)],
    ["calendar", sidebarPage("Calendar", true)],
    ["contacts", sidebarPage("Contacts", true)],
    ["artifacts", sidebarPage("Artifacts", false)],
    ["imessage", catalogueSourcePage("iMessage")],
    ["whatsapp", catalogueSourcePage("WhatsApp")],
    ["telegram", catalogueSourcePage("Telegram")],
    ["signal", catalogueSourcePage("Signal")],
    ["instagram", catalogueSourcePage("Instagram")],
  ];
  [
    "Account", "Profile", "Privacy", "Preferences", "Notifications", "Location", "Calendars", "Agent access", "Life graph",
    "Agent runtimes", "AI usage", "Ostrel Overnight", "Reply suggestions", "Integrations", "File system access", "Local app access",
    "Computer use", "Developer", "Help & support", "Legal info",
  ].forEach(function (label) {
    views.push(["settings-" + label.toLowerCase().replace(/&/g, "and").replace(/[^a-z0-9]+/g, "-"), settings(label)]);
  });
  // Account → "Offline archive & actions", scrolled to its "Calendar &
  // contacts" form.
  views.push(["settings-account-calendar-and-contacts", function (name) {
    var d = document.querySelector(".os-settings-dialog");
    if (!d) return settings("Account")(name);
    var form = d.querySelector('.ostrel-offline-archive section[aria-label="Calendar & contacts"]');
    if (form) {
      form.scrollIntoView({ block: "center" });
      return settle(name, !busy(d)) ? "ready|offline archive" : "waiting|loading";
    }
    if (pressedAt[name]) return "waiting|loading the archive";
    if (!press("Offline archive & actions", d)) return "waiting|no archive entry";
    pressedAt[name] = Date.now();
    return "waiting|opening the archive";
  }]);
  // Ostrel Overnight scrolled to its wake card and the run history.
  views.push(["settings-ostrel-overnight-wake", function (name) {
    var d = document.querySelector(".os-settings-dialog");
    var card = d && d.querySelector('[aria-label="Wake this computer"]');
    if (!card) return settings("Ostrel Overnight")(name);
    card.scrollIntoView({ block: "start" });
    return settle(name, !busy(d)) ? "ready|wake card" : "waiting|loading";
  }]);
  // Reply suggestions scrolled to the persona faces, the Work face chosen.
  views.push(["settings-reply-suggestions-faces", function (name) {
    var d = document.querySelector(".os-settings-dialog");
    var face = d && d.querySelector('section[aria-label="Public face settings"]');
    if (!face) return settings("Reply suggestions")(name);
    if (!d.querySelector('section[aria-label="Work face settings"]') && press("Work", d)) return "waiting|choosing Work";
    face.scrollIntoView({ block: "start" });
    return settle(name, !busy(d) && !/Loading (Public|Work) profile/.test(text(d))) ? "ready|persona faces" : "waiting|loading";
  }]);
  // Reply suggestions scrolled to its lower blocks, the clone digest and the
  // conversation counts unfolded.
  views.push(["settings-reply-suggestions-lower", function (name) {
    var d = document.querySelector(".os-settings-dialog");
    var practice = d && d.querySelector('section[aria-label="Practice with Ostrel"]');
    if (!practice) return settings("Reply suggestions")(name);
    if (press("Show conversation counts", d) || press("Show clone digest", d)) return "waiting|unfolding";
    practice.scrollIntoView({ block: "end" });
    return settle(name, !busy(d) && !/Loading conversation/.test(text(d))) ? "ready|lower blocks" : "waiting|loading";
  }]);
  views.push(
    ["dialog-chat-mode-menu", dialog([chatPill("Chat mode:")], function () { return document.querySelector("[role=menu][aria-label=Mode]"); })],
    ["dialog-chat-model-menu", dialog([chatPill("Model:")], function () { return document.querySelector(".ostrel-model-menu"); })],
    ["dialog-chat-runtime-settings", dialog([chatPill("Model:"), function () {
      return press("Runtime & model settings", document.querySelector(".ostrel-model-menu")) || "no settings entry";
    }], function () { return document.querySelector(".ostrel-agent-settings"); })],
    // The agent settings dialog from the agent's name, scrolled to its
    // runtime, Model list and Linear card: on the local runtime chosen in
    // the dialog, then back on Codex, the runtime a new owner starts on.
    ["dialog-agent-settings-local", agentSettings("local")],
    ["dialog-agent-settings-codex", agentSettings("codex")],
    // The same dialog once Linear is connected: the card's connected form
    // and Use Linear in chat.
    ["dialog-agent-settings-linear", agentSettings("codex", true), disconnectLinear],
    // The Linear card in the conversation: a request that needs Linear,
    // sent while Linear is off; Keep as draft takes it back, and the draft
    // is cleared for the views after it.
    ["chat-linear-card", chatLinearCard, keepLinearDraft],
    ["dialog-emoji", dialog([function () { return press("Insert emoji") || "no emoji button"; }],
      function () { return document.querySelector(".ostrel-emoji-popover"); })],
    ["dialog-add-link", dialog([function () {
      if (!button("Close formatting")) return press("Toggle formatting") ? "formatting" : "no formatting button";
      return press("Link") || press("Add link") || "no link button";
    }], function () { return document.querySelector(".ostrel-link-dialog"); })],
    // The linking dialog over an opened Messages conversation with a number
    // that is nobody's contact: pictured once the conversation behind it has
    // read its messages and the dialog has its saved contacts, not while
    // either still says it is opening.
    ["dialog-peer-link", function (name) {
      var w = workspace();
      var conversation = w && w.querySelector("section.ostrel-conversation");
      var found = all("[role=dialog]").filter(function (d) { return /^Link /.test(d.getAttribute("aria-label") || ""); })[0];
      if (found) {
        var behind = conversationOpened(conversation);
        var contacts = !busy(found) && !/Opening saved contacts/.test(text(found));
        var r = found.getBoundingClientRect();
        return settle(name, behind && contacts) ? "ready|" + [r.left, r.top, r.width, r.height].map(Math.round).join(",")
          : "waiting|" + (behind ? "the dialog's contacts" : "the conversation behind the dialog");
      }
      var opening = pageFromCatalogue("iMessage");
      if (opening) return opening;
      // The fixture home's conversation with a number that is nobody's
      // contact (screens_fixture_home.h): a known person's offers no link.
      var stranger = function (label) { return /0123$/.test(label.replace(/\D/g, "")); };
      var row = all(".ostrel-chat-row", w).filter(function (r) { return stranger(text(r.querySelector(".ostrel-chat-row-name") || r)); })[0];
      if (!conversation || !stranger(conversation.getAttribute("aria-label") || "")) {
        // One press of the row opens it; it is pressed again only when
        // nothing came of the press for a while.
        if (!row) return "waiting|no conversation with the unknown number";
        if (pressedAt[name] && Date.now() - pressedAt[name] < 3000) return "waiting|opening a conversation";
        row.click();
        pressedAt[name] = Date.now();
        return "waiting|opening a conversation";
      }
      if (!conversationOpened(conversation)) return "waiting|reading the conversation";
      var b = all("button", conversation).filter(function (x) { return /^Link .* contact$/.test(x.getAttribute("aria-label") || ""); })[0];
      if (!b) return "waiting|no link button";
      b.click();
      return "waiting|opening the link dialog";
    }],
  );

  // Today's Recently in touch after "Read recent activity" for iMessage:
  // the saved read's time and the rows' last times, in view.
  views.push(["today-recent-read", function (name) {
    var opening = sidebarPage("Today", true)(name + "-page");
    if (!/^ready/.test(opening)) return opening;
    var w = workspace();
    var card = all("section, article, div", w).filter(function (c) {
      return /^iMessage & SMS/.test(text(c)) && button("Read recent activity", c);
    }).pop();
    var saved = all("p", w).filter(function (p) { return /^Saved local read/.test(text(p)); })[0];
    if (!saved) {
      if (!card) return "waiting|no iMessage card";
      if (!pressedAt[name] || Date.now() - pressedAt[name] > 5000) {
        press("Read recent activity", card);
        pressedAt[name] = Date.now();
      }
      return "waiting|reading recent activity";
    }
    saved.scrollIntoView({ block: "start" });
    return settle(name, !busy(w)) ? "ready|" + text(saved).slice(0, 80) : "waiting|loading";
  }]);
  // Today once people wait for the owner's reply: Messages' "Update Ostrel
  // contacts" turned on in Settings → Local app access and "Sync now"
  // pressed, as the owner does, until People to reply to lists the home's
  // waiting people and For you offers to reply to two of them. Needs the
  // contact-updates grant, which the harness saves as a finished
  // permission connect leaves it.
  views.push(["today-owed", function (name) {
    if (!syncAsked[name]) {
      // Settings from the sidebar, then its Local app access entry, as the
      // owner goes there.
      var d = document.querySelector(".os-settings-dialog");
      if (!d) {
        var side = all("nav.os-sidebar button").filter(function (b) { return text(b) === "Settings"; })[0];
        if (!side) return "waiting|no Settings in the sidebar";
        side.click();
        return "waiting|opening Settings";
      }
      var block = d.querySelector('[aria-label="Messages contact updates"]');
      if (!block) {
        var current = d.querySelector(".os-settings-entry[aria-current=page]");
        if (!current || text(current) !== "Local app access") press("Local app access", d.querySelector(".os-settings-nav") || d);
        return "waiting|no Messages contact updates";
      }
      var toggle = block.querySelector('[role="switch"]');
      if (!toggle || toggle.disabled) return "waiting|Messages is not readable";
      if (toggle.getAttribute("aria-checked") !== "true") {
        toggle.click();
        return "waiting|turning contact updates on";
      }
      if (!press("Sync now", block)) return "waiting|" + text(block).slice(-160);
      syncAsked[name] = true;
      press("Close Settings", d);
      return "waiting|syncing";
    }
    if (document.querySelector(".os-settings-dialog")) return "waiting|closing Settings";
    var opening = sidebarPage("Today", true)(name + "-page");
    if (!/^ready/.test(opening)) return opening;
    var w = workspace();
    var people = w.querySelector('section[aria-label="People to reply to"]');
    var rows = people ? all(".os-reply-row", people).length : 0;
    var cards = all('section.os-for-you .os-suggestion').length;
    if (rows < 3 || cards < 2) return "waiting|people to reply to " + rows + ", for you " + cards;
    people.scrollIntoView({ block: "start" });
    return settle(name, !busy(w)) ? "ready|" + text(people).slice(0, 80) : "waiting|loading";
  }]);
  // A Messages conversation with a photo whose file was not copied with the
  // Attachments folder (screens_fixture_home.h), the photo's box in view.
  views.push(["imessage-missing-photo", function (name) {
    var opening = pageFromCatalogue("iMessage");
    if (opening) return opening;
    var w = workspace();
    var conversation = w.querySelector("section.ostrel-conversation");
    var anna = function (label) { return /Anna|15550001/.test(label); };
    if (!conversation || !anna(conversation.getAttribute("aria-label") || "")) {
      var row = all(".ostrel-chat-row", w).filter(function (r) { return anna(text(r)); })[0];
      if (!row) return "waiting|no conversation with Anna";
      if (pressedAt[name] && Date.now() - pressedAt[name] < 3000) return "waiting|opening a conversation";
      row.click();
      pressedAt[name] = Date.now();
      return "waiting|opening a conversation";
    }
    if (!conversationOpened(conversation)) return "waiting|reading the conversation";
    var photo = conversation.querySelector(".ostrel-photo-missing");
    if (!photo || /Loading photo/.test(text(photo))) return "waiting|the photo";
    photo.scrollIntoView({ block: "center" });
    return settle(name, true) ? "ready|" + text(photo).slice(0, 80) : "waiting|settling";
  }]);
  // Anna's Messages conversation with its reply panel open in place of the
  // composer.
  views.push(["imessage-reply-draft", function (name) {
    var opening = pageFromCatalogue("iMessage");
    if (opening) return opening;
    var w = workspace();
    var conversation = w.querySelector("section.ostrel-conversation");
    var anna = function (label) { return /Anna|15550001/.test(label); };
    if (!conversation || !anna(conversation.getAttribute("aria-label") || "")) {
      var row = all(".ostrel-chat-row", w).filter(function (r) { return anna(text(r)); })[0];
      if (!row) return "waiting|no conversation with Anna";
      if (pressedAt[name] && Date.now() - pressedAt[name] < 3000) return "waiting|opening a conversation";
      row.click();
      pressedAt[name] = Date.now();
      return "waiting|opening a conversation";
    }
    if (!conversationOpened(conversation)) return "waiting|reading the conversation";
    var panel = conversation.querySelector("section.ostrel-reply-draft");
    if (!panel) {
      if (!press("Draft reply", conversation) && !press("Open draft", conversation)) return "waiting|no Draft reply";
      return "waiting|opening the reply panel";
    }
    // As the owner sees it after pressing Draft reply: the reader in view
    // from its top, the panel in its footer.
    (conversation.closest(".ostrel-reader") || conversation).scrollIntoView({ block: "start" });
    return settle(name, !busy(panel)) ? "ready|" + text(panel).slice(0, 80) : "waiting|the reply panel";
  }, function () {
    var panel = document.querySelector("section.ostrel-reply-draft");
    if (panel && press("Close", panel)) return "closing the reply panel";
    return true;
  }]);
  // The local conversation panel as the owner opens it from a source page:
  // "Read recent activity" on the page's Recently in touch card, then "View
  // messages" on the row of the fixture home's person. Pictured from the
  // panel's top once its messages are listed.
  var recentReadAt = {};
  var localConversation = function (label, who) {
    return function (name) {
      var opening = pageFromCatalogue(label);
      if (opening) return opening;
      var w = workspace();
      var panel = w.querySelector("section.ostrel-local-thread");
      if (!panel) {
        var row = all(".ostrel-recent-rows li", w).filter(function (r) { return who.test(text(r)); })[0];
        if (row && press("View messages", row)) return "waiting|opening the conversation";
        if (!recentReadAt[name] || Date.now() - recentReadAt[name] > 5000) {
          if (!press("Read recent activity", w)) return "waiting|no Read recent activity";
          recentReadAt[name] = Date.now();
        }
        return "waiting|reading recent activity";
      }
      if (!panel.querySelector(".ostrel-thread-message")) return "waiting|no messages in the panel";
      panel.scrollIntoView({ block: "start" });
      return settle(name, !busy(panel)) ? "ready|" + text(panel).slice(0, 80) : "waiting|settling";
    };
  };
  views.push(["imessage-local-conversation", localConversation("iMessage", /Anna|555.?0001/)]);
  views.push(["whatsapp-local-conversation", localConversation("WhatsApp", /Clara/)]);
  // Settings → Local app access scrolled to one source's section, with what it
  // says in a home that has no WhatsApp or Telegram helper.
  var permissionSection = function (app) {
    var open = settings("Local app access");
    return function (name) {
      var d = document.querySelector(".os-settings-dialog");
      var select = d && d.querySelector('select[aria-label="' + app + ' permission"]');
      var row = select && select.closest("li");
      if (!row) return open(name);
      row.scrollIntoView({ block: "start" });
      return settle(name, !busy(d)) ? "ready|" + text(row).slice(0, 80) : "waiting|loading";
    };
  };
  ["WhatsApp", "Telegram", "Signal"].forEach(function (app) {
    views.push(["settings-permissions-" + app.toLowerCase(), permissionSection(app)]);
  });

  // The source pages of a home without the Messages and WhatsApp copies: the
  // driver takes them out before the first of these views (every view before
  // reads them). Pictured once the reader says what is missing, and once
  // "Read recent activity" has said it too, so that its text is checked.
  var readAt = {};
  var withoutCopies = function (label) {
    return function (name) {
      var opening = pageFromCatalogue(label);
      if (opening) return opening;
      var w = workspace();
      var missing = w.querySelector(".ostrel-reader-error");
      if (!missing) {
        if (!pressedAt[name] || Date.now() - pressedAt[name] > 3000) {
          press("Refresh", w);
          pressedAt[name] = Date.now();
        }
        return "waiting|no missing copy shown";
      }
      var read = button("Read recent activity", w);
      if (!readAt[name]) {
        if (!read) return "waiting|no Read recent activity";
        read.click();
        readAt[name] = Date.now();
        return "waiting|reading recent activity";
      }
      if (!/Source database is unavailable/.test(text(w)) && Date.now() - readAt[name] < 5000) return "waiting|recent activity";
      missing.scrollIntoView({ block: "center" });
      return settle(name, !busy(w)) ? "ready|" + text(missing).slice(0, 80) : "waiting|loading";
    };
  };
  // A link from outside, handed to the program as the system hands it:
  // ready once the workspace shows `shows`.
  var linked = {};
  var fromLink = function (address, shows) {
    return function (name) {
      if (!linked[name]) { linked[name] = true; return "link|" + address; }
      var w = workspace();
      if (!w || !shows.test(text(w))) return "waiting|" + (w ? text(w).slice(0, 120) : "no workspace");
      return settle(name, true) ? "ready|" + text(w).slice(0, 80) : "waiting|settling";
    };
  };
  views.push(
    // The page of a contact the account does not hold: an error answer, never shown as the page.
    ["contacts-shared-missing", fromLink("ostrel://open?url=https%3A%2F%2Flocalhost%2Fcontacts%2Fnobody", /has no page to show here/),
      function () {
        var shared = document.querySelector(".os-shared-screen");
        return shared && press("Open Contacts", shared) ? "opening Contacts" : true;
      }],
    // A link on the service that carries a token: refused, with no browser offered.
    ["link-refused-sign-in", fromLink("ostrel://open?url=https%3A%2F%2Flocalhost%2Finbox%3Ftoken%3Dx", /carries a sign-in/),
      function () {
        var alert = document.querySelector(".os-link-refused");
        return alert && press("Dismiss", alert) ? "dismissing" : true;
      }],
  );
  views.push(
    ["imessage-without-copies", withoutCopies("iMessage")],
    ["whatsapp-without-copies", withoutCopies("WhatsApp")],
  );

  // The pages that open in a window of their own, shown in the main window
  // last (nothing after them needs the home view again). Until the first-run
  // setup is completed every route but Quick Ask shows the home view, and
  // this home has not completed it, so only Quick Ask is pictured so.
  var ownPage = function (path) {
    return function (name) {
      if (location.pathname.replace(/\/$/, "") !== path) {
        location.assign(path);
        return "waiting|opening " + path;
      }
      var body = document.body;
      return settle(name, body && text(body).length > 0 && !busy()) ? "ready|" + text(body).slice(0, 80) : "waiting|loading";
    };
  };
  views.push(
    // The panel in its own window, at the size it gives that window.
    ["window-quick-ask", function () { return "window|quick-ask"; }],
  );

  // The workspace pages, reached only by their paths, once the first run is
  // over as the owner's Continue leaves it.
  var workspacePage = function (path) {
    var open = ownPage(path);
    return function (name) {
      var key = "ostrel.permissions.v1";
      var stored = {};
      try { stored = JSON.parse(localStorage.getItem(key)) || {}; } catch (e) { stored = {}; }
      if (stored.onboardingCompleted !== true) {
        stored.onboardingCompleted = true;
        localStorage.setItem(key, JSON.stringify(stored));
        location.assign(path);
        return "waiting|finishing the first run";
      }
      return open(name);
    };
  };
  views.push(
    ["workspace-agents", workspacePage("/agents")],
    ["workspace-analytics", workspacePage("/analytics")],
    ["workspace-projects", workspacePage("/projects")],
    ["workspace-domains", workspacePage("/domains")],
    ["workspace-governance", workspacePage("/finance")],
    ["workspace-cursor", workspacePage("/cursor")],
    ["workspace-files", workspacePage("/workspace")],
  );

  // Read access for the fixture home's apps, chosen in Settings → Local app access
  // as the owner would, so the readers and the Inbox have conversations.
  var kApps = ["Messages", "WhatsApp", "Telegram"];
  var prepare = function () {
    var d = document.querySelector(".os-settings-dialog");
    if (!d) {
      window.dispatchEvent(new CustomEvent("ostrel:open-workspace-settings", { detail: { section: "permissions" } }));
      return "waiting|opening permissions";
    }
    var pending = 0;
    kApps.forEach(function (app) {
      var s = d.querySelector('select[aria-label="' + app + ' permission"]');
      if (!s || s.disabled) return;
      if (s.value === "off") {
        pending++;
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(s, "read_only");
        s.dispatchEvent(new Event("change", { bubbles: true }));
      }
    });
    if (!d.querySelector('select[aria-label="Messages permission"]')) return "waiting|no access list";
    if (pending > 0) return "waiting|choosing";
    press("Close Settings", d);
    return "ready|granted";
  };

  var find = function (name) { return views.filter(function (v) { return v[0] === name; })[0]; };
  return {
    prepare: prepare,
    names: function () { return views.map(function (v) { return v[0]; }); },
    open: function (name) {
      var v = find(name);
      if (!v) return "skip|no such view";
      try { return v[1](name); } catch (e) { return "waiting|" + e; }
    },
    close: function (name) {
      var v = find(name);
      var own = v && v[2] ? v[2]() : true;
      if (own !== true) return "waiting|" + own;
      delete seen[name];
      delete pressedAt[name];
      delete readAt[name];
      var s = document.querySelector(".os-settings-dialog");
      if (s) { press("Close Settings", s); return "waiting|closing settings"; }
      if (dialogOpen()) {
        var closer = all("[role=dialog] button, [role=alertdialog] button, [role=menu] button").filter(function (b) {
          return /^(Close|Cancel)/.test(b.getAttribute("aria-label") || text(b));
        })[0];
        if (closer) closer.click();
        else document.activeElement && document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
        all("button.ostrel-pill[aria-expanded=true]").forEach(function (b) { b.click(); });
        return "waiting|closing";
      }
      return "closed";
    },
  };
})();
