// The machine's screen in the browser: draws what the session's programs publish (windows, documents, the
// notification area, balloons, menus, message boxes) and sends what the person does back to the owning
// program as the messages its window system knows. Frames arrive as {"p":PROGRAM,"m":FRAME}.
"use strict";
(() => {
  const WM = { MOUSEMOVE: 0x200, LBUTTONDOWN: 0x201, LBUTTONUP: 0x202, LBUTTONDBLCLK: 0x203, RBUTTONDOWN: 0x204,
    RBUTTONUP: 0x205, MOUSEWHEEL: 0x20A, KEYDOWN: 0x100, KEYUP: 0x101, CHAR: 0x102, CONTEXTMENU: 0x7B };
  const NIN = { BALLOONSHOW: 0x402, BALLOONHIDE: 0x403, BALLOONTIMEOUT: 0x404, BALLOONUSERCLICK: 0x405 };
  const DESKTOP_W = 1920, DESKTOP_H = 1080;

  const $ = (id) => document.getElementById(id);
  const desktop = $("desktop"), windowsEl = $("windows"), overlay = $("overlay"), sink = $("sink");
  const windows = new Map();   // "p:w" -> window record
  const docs = new Map();      // "p:w" -> document record (its window may come later)
  const icons = new Map();     // "p:w:id" -> tray icon record
  let scale = 1, stack = 10, socket = null, focusTarget = null;
  // Each program has its own active window; the screen shows one: the one raised last.
  let activeKey = null;

  const key = (p, w) => p + ":" + w;
  const send = (p, m) => { if (socket && socket.readyState === 1) socket.send(JSON.stringify({ p, m })); };
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };

  // ---- the desktop's scale: the whole machine screen fits the browser's window ------------------------------
  function fit() {
    scale = Math.min(1, window.innerWidth / DESKTOP_W, window.innerHeight / DESKTOP_H);
    desktop.style.transform = scale === 1 ? "" : "scale(" + scale + ")";
  }
  window.addEventListener("resize", fit);
  fit();
  // Desktop coordinates of a pointer event.
  const desk = (e) => { const r = desktop.getBoundingClientRect(); return { x: (e.clientX - r.left) / scale, y: (e.clientY - r.top) / scale }; };

  // ---- windows --------------------------------------------------------------------------------------------
  function windowRecord(p, m) {
    const k = key(p, m.w);
    let r = windows.get(k);
    if (!r) {
      r = { p, w: m.w, data: {}, z: ++stack };
      r.el = el("div", "window");
      r.title = el("div", "title");
      r.titleText = el("span", "text");
      r.titleIcon = el("span", "ticon");
      r.close = el("div", "close", "\u2715");
      r.title.append(r.titleIcon, r.titleText, r.close);
      r.client = el("div", "client");
      r.el.append(r.title, r.client);
      r.el.dataset.window = k;
      windowsEl.append(r.el);
      r.close.addEventListener("click", (e) => { e.stopPropagation(); send(p, { t: "close", w: m.w }); });
      r.el.addEventListener("mousedown", () => raise(r, true), true);
      dragByTitle(r);
      clientInput(r);
      windows.set(k, r);
    }
    return r;
  }

  function raise(r, tell) {
    r.z = ++stack;
    r.el.style.zIndex = r.z;
    activeKey = key(r.p, r.w);
    for (const [k, x] of windows) x.el.classList.toggle("active", k === activeKey);
    drawTasks();
    if (tell) send(r.p, { t: "activate", w: r.w });
  }

  function drawWindow(p, m) {
    const r = windowRecord(p, m);
    const was = r.data;
    r.data = m;
    const s = r.el.style;
    s.left = m.x + "px"; s.top = m.y + "px";
    s.width = m.cx + "px"; s.height = m.cy + "px";
    s.display = m.vis ? "" : "none";
    s.zIndex = r.z;
    r.el.classList.toggle("active", key(p, m.w) === activeKey);
    r.el.classList.toggle("disabled", !!m.disabled);
    r.el.classList.toggle("plain-frame", !m.caption);
    r.title.style.display = m.caption ? "" : "none";
    r.title.style.height = m.ct + "px";
    r.titleText.textContent = m.title;
    showPicture(r.titleIcon, m.icon, undefined, "");
    r.titleIcon.style.display = picture(m.icon) ? "" : "none";
    const c = r.client.style;
    c.left = m.cl + "px"; c.top = m.ct + "px"; c.width = m.cw + "px"; c.height = m.ch + "px";
    if ((m.active && !was.active) || (m.vis && !was.vis)) raise(r, false);
    if (!m.doc) drawControls(r, m.kids || []);
    for (const d of docs.values()) if (d.p === p && d.top === m.w && d.el.parentNode !== r.client) r.client.append(d.el);
    drawTasks();
  }

  function drawControls(r, kids) {
    for (const old of r.client.querySelectorAll(":scope > .ctl")) old.remove();
    for (const k of kids) {
      if (!k.vis) continue;
      const cls = k.cls.toLowerCase();
      const c = el("div", "ctl " + (cls === "button" ? "button" : cls === "edit" ? "edit" : "static"), k.title);
      Object.assign(c.style, { left: k.x + "px", top: k.y + "px", width: k.cx + "px", height: k.cy + "px" });
      c.dataset.hwnd = k.w;
      r.client.append(c);
    }
  }

  function forgetWindow(p, w) {
    const r = windows.get(key(p, w));
    if (!r) return;
    r.el.remove();
    windows.delete(key(p, w));
    drawTasks();
  }

  function dragByTitle(r) {
    r.title.addEventListener("mousedown", (e) => {
      if (e.button !== 0 || e.target === r.close) return;
      const start = desk(e), x0 = r.data.x, y0 = r.data.y;
      let x = x0, y = y0;
      const move = (ev) => {
        const at = desk(ev);
        x = Math.round(x0 + at.x - start.x); y = Math.round(y0 + Math.max(0, at.y) - start.y);
        r.el.style.left = x + "px"; r.el.style.top = y + "px";
      };
      const up = () => {
        window.removeEventListener("mousemove", move);
        window.removeEventListener("mouseup", up);
        if (x !== x0 || y !== y0) send(r.p, { t: "move", w: r.w, x, y });
      };
      window.addEventListener("mousemove", move);
      window.addEventListener("mouseup", up);
      e.preventDefault();
    });
  }

  function drawTasks() {
    const tasks = $("tasks");
    tasks.textContent = "";
    const list = [...windows.values()].filter((r) => r.data.vis && r.data.caption && !r.data.tool && !r.data.owner);
    for (const r of list) {
      const t = el("div", "task" + (key(r.p, r.w) === activeKey ? " active" : ""), r.data.title || "\u00a0");
      t.addEventListener("click", () => raise(r, true));
      tasks.append(t);
    }
  }

  // ---- documents --------------------------------------------------------------------------------------------
  function applyDocument(p, m) {
    const k = key(p, m.w);
    let d = docs.get(k);
    if (!d) {
      d = { p, w: m.w, el: el("div", "doc") };
      d.el.dataset.doc = k;
      docs.set(k, d);
    }
    d.top = m.top;
    Object.assign(d.el.style, { left: m.x + "px", top: m.y + "px", width: m.cw + "px", height: m.ch + "px" });
    const u = m.u;
    // The engine's scroll offsets (data-sy) of what was just drawn or changed.
    const scrolled = (e) => { e.scrollTop = Number(e.dataset.sy || 0); };
    const scrolledWithin = (e) => { for (const x of e.querySelectorAll("[data-sy]")) scrolled(x); };
    applyPictures(d, u);
    if (u.whole !== undefined) {
      d.el.innerHTML = u.whole;
      scrolledWithin(d.el);
    } else {
      for (const op of u.ops) {
        const target = d.el.querySelector('[data-h="' + op.h + '"]');
        if (!target) { send(p, { t: "refresh" }); return; }  // out of step: everything again
        if (op.o === "k") {
          target.innerHTML = op.html;
          scrolledWithin(target);
          scrolled(target);
        } else {
          for (const name of target.getAttributeNames()) if (!(name in op.a)) target.removeAttribute(name);
          for (const name in op.a) if (target.getAttribute(name) !== op.a[name]) target.setAttribute(name, op.a[name]);
          scrolled(target);
        }
      }
      scrolledWithin(d.el);  // a later change may have made room for an offset set earlier
    }
    showOverflow(d);
    liftOpenLists(d);
    const owner = windows.get(key(p, m.top));
    if (owner && d.el.parentNode !== owner.client) owner.client.append(d.el);
    document.dispatchEvent(new CustomEvent("screen-drawn", { detail: { p, w: m.w } }));
  }

  // A document's pictures come once, beside its elements, which name them by number (var(--pic-N)); a whole
  // document brings all it shows again.
  const pictureUrl = /^data:image\/[a-z-]+;base64,[A-Za-z0-9+\/]*=*$/;
  function applyPictures(d, u) {
    if (u.whole !== undefined)
      for (const name of [...d.el.style]) if (name.startsWith("--pic-")) d.el.style.removeProperty(name);
    for (const [n, url] of Object.entries(u.pics || {}))
      if (/^[0-9]+$/.test(n) && typeof url === "string" && pictureUrl.test(url))
        d.el.style.setProperty("--pic-" + n, 'url("' + url + '")');
  }

  // A document longer than its window shows a thin bar at its right: how much there is and where the wheel has
  // taken it (the engine scrolls; the page only shows the offset).
  function showOverflow(d) {
    const root = d.el.querySelector(":scope > [data-h]");
    if (!d.thumb) { d.thumb = el("div", "doc-thumb"); d.el.append(d.thumb); }
    if (d.thumb.parentNode !== d.el || d.thumb.nextSibling) d.el.append(d.thumb);
    const over = root && root.scrollHeight > root.clientHeight + 1;
    d.thumb.style.display = over ? "" : "none";
    if (!over) return;
    const h = root.clientHeight, total = root.scrollHeight;
    d.thumb.style.height = Math.max(24, Math.round(h * h / total)) + "px";
    d.thumb.style.top = Math.round(root.scrollTop * (h - Math.max(24, h * h / total)) / Math.max(1, total - h)) + "px";
  }

  // An open drop-down list or a popup menu lies over what follows it; the boxes around it would clip it (every
  // element clips what overflows it, as the engine paints nothing outside), so they let it show while it is open.
  function liftOpenLists(d) {
    for (const a of d.lifted || []) a.style.removeProperty("overflow");
    d.lifted = [];
    for (const x of d.el.querySelectorAll('[data-s~="expanded"], [data-s~="popup"]')) {
      if (!(x.tagName === "E-SELECT" || x.dataset.aType === "selector" || x.dataset.s.split(" ").includes("popup"))) continue;
      // Up to the document's root and any scrolled box, which stay scroll containers.
      for (let a = x.parentElement; a && a.parentElement !== d.el && !a.dataset.sy; a = a.parentElement) {
        a.style.overflow = "visible";
        d.lifted.push(a);
      }
    }
  }

  // ---- input ------------------------------------------------------------------------------------------------
  function modifiers(e) {
    return (e.buttons & 1 ? 1 : 0) | (e.buttons & 2 ? 2 : 0) | (e.shiftKey ? 4 : 0) | (e.ctrlKey ? 8 : 0);
  }

  // Where the pointer is: the document (or plain window) under it, client coordinates, the named element.
  function locate(r, e) {
    const docEl = e.target.closest && e.target.closest(".doc");
    if (docEl && r.client.contains(docEl)) {
      const d = docs.get(docEl.dataset.doc);
      const box = docEl.getBoundingClientRect();
      const at = { p: d.p, w: d.w, x: Math.round((e.clientX - box.left) / scale), y: Math.round((e.clientY - box.top) / scale) };
      const h = e.target.closest("[data-h]");
      if (h && docEl.contains(h)) {
        const b = h.getBoundingClientRect();
        at.h = h.dataset.h;
        at.fx = b.width > 0 ? Math.min(1, Math.max(0, (e.clientX - b.left) / b.width)) : 0.5;
        at.fy = b.height > 0 ? Math.min(1, Math.max(0, (e.clientY - b.top) / b.height)) : 0.5;
      }
      return at;
    }
    const ctl = e.target.closest && e.target.closest(".ctl");
    const box = (ctl || r.client).getBoundingClientRect();
    return { p: r.p, w: ctl ? ctl.dataset.hwnd : r.w, x: Math.round((e.clientX - box.left) / scale), y: Math.round((e.clientY - box.top) / scale) };
  }

  function mouse(r, e, m) {
    const at = locate(r, e);
    send(at.p, Object.assign({ t: "in", m, keys: modifiers(e) }, at));
    focusTarget = { p: at.p, w: at.w };
  }

  function clientInput(r) {
    const c = r.client;
    c.addEventListener("mousedown", (e) => {
      mouse(r, e, e.button === 2 ? WM.RBUTTONDOWN : WM.LBUTTONDOWN);
      e.preventDefault();
      sink.focus({ preventScroll: true });
    });
    c.addEventListener("mouseup", (e) => mouse(r, e, e.button === 2 ? WM.RBUTTONUP : WM.LBUTTONUP));
    c.addEventListener("dblclick", (e) => mouse(r, e, WM.LBUTTONDBLCLK));
    c.addEventListener("contextmenu", (e) => e.preventDefault());
    let pending = null;
    c.addEventListener("mousemove", (e) => {
      if (pending) { pending = e; return; }
      pending = e;
      requestAnimationFrame(() => { mouse(r, pending, WM.MOUSEMOVE); pending = null; });
    });
    c.addEventListener("wheel", (e) => {
      const at = locate(r, e), p = desk(e);
      send(at.p, Object.assign({}, at, { t: "in", m: WM.MOUSEWHEEL, x: Math.round(p.x), y: Math.round(p.y),
        delta: e.deltaY < 0 ? 120 : -120, keys: modifiers(e) }));
      e.preventDefault();
    }, { passive: false });
  }

  // Keys that make no character go as virtual keys; characters come from the input events.
  const VK = { Backspace: 8, Tab: 9, Enter: 13, Escape: 27, PageUp: 33, PageDown: 34, End: 35, Home: 36,
    ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40, Insert: 45, Delete: 46, Shift: 16, Control: 17, Alt: 18 };
  function virtualKey(e) {
    if (e.key in VK) return VK[e.key];
    if (/^F([1-9]|1[0-2])$/.test(e.key)) return 111 + Number(e.key.slice(1));
    if (e.ctrlKey || e.altKey) {
      if (/^Key[A-Z]$/.test(e.code)) return e.code.charCodeAt(3);
      if (/^Digit[0-9]$/.test(e.code)) return e.code.charCodeAt(5);
    }
    return 0;
  }
  sink.addEventListener("keydown", (e) => {
    const vk = virtualKey(e);
    if (!vk || !focusTarget) return;
    send(focusTarget.p, { t: "in", w: focusTarget.w, m: WM.KEYDOWN, key: vk });
    if (vk === 9 || vk === 13 || vk === 8) e.preventDefault();
  });
  sink.addEventListener("keyup", (e) => {
    const vk = virtualKey(e);
    if (vk && focusTarget) send(focusTarget.p, { t: "in", w: focusTarget.w, m: WM.KEYUP, key: vk });
  });
  sink.addEventListener("input", (e) => {
    if (focusTarget && e.inputType === "insertText" && e.data) {
      for (const ch of e.data) send(focusTarget.p, { t: "in", w: focusTarget.w, m: WM.CHAR, ch: ch.codePointAt(0) });
    }
    sink.value = "";
  });
  document.addEventListener("paste", (e) => {
    const text = e.clipboardData ? e.clipboardData.getData("text/plain") : "";
    const ps = new Set([...windows.values()].map((r) => r.p));
    for (const p of ps) send(p, { t: "clipboard", text });
  });

  // ---- the notification area --------------------------------------------------------------------------------
  function tray(p, m) {
    const k = p + ":" + m.w + ":" + m.id;
    let r = icons.get(k);
    if (!r) {
      r = { p, w: m.w, id: m.id, el: el("div", "tray-icon") };
      r.glyph = el("div", "glyph");
      r.el.append(r.glyph);
      r.el.dataset.icon = k;
      const notice = (n) => send(p, { t: "notice", w: m.w, id: m.id, m: n });
      r.el.addEventListener("mousedown", (e) => notice(e.button === 2 ? WM.RBUTTONDOWN : WM.LBUTTONDOWN));
      r.el.addEventListener("mouseup", (e) => {
        notice(e.button === 2 ? WM.RBUTTONUP : WM.LBUTTONUP);
        if (e.button === 2) notice(WM.CONTEXTMENU);
      });
      r.el.addEventListener("dblclick", () => notice(WM.LBUTTONDBLCLK));
      r.el.addEventListener("contextmenu", (e) => e.preventDefault());
      r.el.addEventListener("mouseenter", () => showTip(r));
      r.el.addEventListener("mouseleave", hideTip);
      $("tray").append(r.el);
      icons.set(k, r);
    }
    r.tip = m.tip;
    // The program's own picture; a letter of its tip only for an icon that has none.
    showPicture(r.glyph, m.img, m.img2, (m.tip || "?").trim().charAt(0).toUpperCase());
    // A tip on display follows the program's changes, as the shell's does while the pointer rests on the icon.
    if (tipFor === r && (!tipEl || tipEl.textContent !== r.tip)) showTip(r);
    r.el.style.display = m.hidden ? "none" : "";
    if (m.balloon) balloon(r, m.balloon);
  }
  // Pictures come as data: addresses of the programs' own resources (nothing is fetched).
  const picture = (url) => typeof url === "string" && url.startsWith("data:image/png;base64,");
  function showPicture(holder, small, large, fallback) {
    if (!picture(small)) {
      holder.classList.remove("has-picture");
      holder.textContent = fallback;
      return;
    }
    let img = holder.querySelector("img");
    if (!img) { holder.textContent = ""; img = el("img"); img.alt = ""; holder.append(img); }
    holder.classList.add("has-picture");
    if (img.getAttribute("src") !== small) img.src = small;
    const set = picture(large) ? small + " 1x, " + large + " 2x" : "";
    if (img.getAttribute("srcset") !== set) { if (set) img.srcset = set; else img.removeAttribute("srcset"); }
  }

  let tipEl = null, tipFor = null;
  function showTip(r) {
    hideTip();
    tipFor = r;
    if (!r.tip) return;
    const b = r.el.getBoundingClientRect(), d = desktop.getBoundingClientRect();
    tipEl = el("div", "tip", r.tip);
    overlay.append(tipEl);
    tipEl.style.left = Math.max(4, Math.min(DESKTOP_W - tipEl.offsetWidth - 4, (b.left - d.left) / scale - tipEl.offsetWidth / 2)) + "px";
    tipEl.style.top = ((b.top - d.top) / scale - tipEl.offsetHeight - 8) + "px";
  }
  function hideTip() { if (tipEl) { tipEl.remove(); tipEl = null; } tipFor = null; }

  function balloon(r, b) {
    if (r.balloonEl) r.balloonEl.remove();
    const notice = (n) => send(r.p, { t: "notice", w: r.w, id: r.id, m: n });
    const e = el("div", "balloon");
    const kind = el("div", "kind k" + b.kind, b.kind === 3 ? "\u2715" : b.kind === 2 ? "!" : "i");
    const close = el("div", "bclose", "\u2715");
    e.append(kind, el("div", "btitle", b.title), close, el("div", "btext", b.text));
    e.dataset.icon = r.el.dataset.icon;
    $("balloons").append(e);
    r.balloonEl = e;
    notice(NIN.BALLOONSHOW);
    const gone = (n) => { if (r.balloonEl !== e) return; e.remove(); r.balloonEl = null; clearTimeout(timer); notice(n); };
    const timer = setTimeout(() => gone(NIN.BALLOONTIMEOUT), b.timeout || 10000);
    close.addEventListener("click", (ev) => { ev.stopPropagation(); gone(NIN.BALLOONTIMEOUT); });
    e.addEventListener("click", () => gone(NIN.BALLOONUSERCLICK));
  }
  function trayGone(p, m) {
    const k = p + ":" + m.w + ":" + m.id;
    const r = icons.get(k);
    if (!r) return;
    if (tipFor === r) hideTip();
    r.el.remove();
    if (r.balloonEl) r.balloonEl.remove();
    icons.delete(k);
  }

  // ---- menus and message boxes ----------------------------------------------------------------------------
  let openMenu = null;
  function menu(p, m) {
    closeMenu(0);
    const answer = (item) => send(p, { t: "answer", q: m.q, item });
    const root = buildMenu(m.items, (id) => closeMenu(id));
    openMenu = { root, answer, subs: [] };
    overlay.append(root);
    place(root, m.x, m.y);
    setTimeout(() => document.addEventListener("mousedown", outside, true), 0);
  }
  function buildMenu(items, pick, level = 0) {
    const e = el("div", "menu");
    e.dataset.menuLevel = level;
    for (const it of items) {
      if (it.sep) { e.append(el("div", "sep")); continue; }
      const row = el("div", "item" + (it.grayed ? " grayed" : "") + (it.checked ? " checked" : "") + (it.items ? " sub" : ""), it.text.replace(/&(.)/g, "$1"));
      row.dataset.item = it.id;
      if (it.items) {
        row.addEventListener("mouseenter", () => {
          for (const s of openMenu.subs.splice(level)) s.remove();
          const sub = buildMenu(it.items, pick, level + 1);
          overlay.append(sub);
          openMenu.subs.push(sub);
          const b = row.getBoundingClientRect(), d = desktop.getBoundingClientRect();
          // Beside its row: to the right, or to the left where the screen ends.
          let x = (b.right - d.left) / scale;
          if (x + sub.offsetWidth > DESKTOP_W) x = (e.getBoundingClientRect().left - d.left) / scale - sub.offsetWidth;
          place(sub, x, (b.top - d.top) / scale - 4);
        });
      } else if (!it.grayed) {
        row.addEventListener("click", () => pick(it.id));
      }
      e.append(row);
    }
    return e;
  }
  function place(e, x, y) {
    e.style.left = Math.max(0, Math.min(x, DESKTOP_W - e.offsetWidth - 2)) + "px";
    e.style.top = Math.max(0, Math.min(y, DESKTOP_H - e.offsetHeight - 2)) + "px";
  }
  function outside(e) { if (!e.target.closest(".menu")) closeMenu(0); }
  function closeMenu(id) {
    if (!openMenu) return;
    const m = openMenu;
    openMenu = null;
    m.root.remove();
    for (const s of m.subs) s.remove();
    document.removeEventListener("mousedown", outside, true);
    m.answer(id);
  }
  document.addEventListener("keydown", (e) => { if (e.key === "Escape") closeMenu(0); }, true);

  function msgbox(p, m) {
    const box = el("div", "msgbox");
    box.append(el("div", "mtitle", m.title || ""));
    const body = el("div", "mbody", m.text || "");
    box.append(body);
    const buttons = el("div", "mbuttons");
    for (const b of m.buttons || [{ id: 1, text: "OK" }]) {
      const btn = el("button", "", b.text);
      btn.addEventListener("click", () => { box.remove(); send(p, { t: "answer", q: m.q, button: b.id }); });
      buttons.append(btn);
    }
    box.append(buttons);
    overlay.append(box);
    const owner = windows.get(key(p, m.w));
    const cx = owner ? owner.data.x + owner.data.cx / 2 : DESKTOP_W / 2, cy = owner ? owner.data.y + owner.data.cy / 2 : DESKTOP_H / 2;
    place(box, cx - box.offsetWidth / 2, cy - box.offsetHeight / 2);
  }

  // The folder browser: one question per folder shown; the answer opens another folder, picks one, or cancels.
  let folderDlg = null;
  function folders(p, m) {
    if (!folderDlg || folderDlg.p !== p) {
      if (folderDlg) folderDlg.box.remove();
      const box = el("div", "msgbox folders");
      const list = el("div", "flist");
      const where = el("div", "fwhere");
      const ok = el("button", "", "OK"), cancel = el("button", "", "Cancel");
      const buttons = el("div", "mbuttons");
      buttons.append(ok, cancel);
      // The shell's own instruction: how the list is used, whatever the program asks above it.
      const hint = el("div", "fhint", "Double-click a folder to open it. Select the folder you want, then click OK.");
      box.append(el("div", "mtitle", "Browse for folder"), el("div", "ftext"), hint, where, list, buttons);
      overlay.append(box);
      folderDlg = { p, box, list, where, ok, selected: null };
      const d = folderDlg;
      const answer = (a) => { send(d.p, Object.assign({ t: "answer", q: d.q }, a)); };
      const done = (a) => { answer(a); box.remove(); if (folderDlg === d) folderDlg = null; };
      ok.addEventListener("click", () => { const f = d.selected || d.at; if (f) done({ pick: f }); });
      cancel.addEventListener("click", () => done({}));
      d.open = (f) => answer({ open: f });
      const owner = windows.get(key(p, m.w));
      const cx = owner ? owner.data.x + owner.data.cx / 2 : DESKTOP_W / 2, cy = owner ? owner.data.y + owner.data.cy / 2 : DESKTOP_H / 2;
      place(box, cx - 210, cy - 200);
    }
    const d = folderDlg;
    d.q = m.q; d.at = m.at; d.selected = null;
    const text = d.box.querySelector(".ftext");
    text.textContent = m.title || "";
    text.style.display = m.title ? "" : "none";
    d.box.classList.toggle("titled", !!m.title);
    d.where.textContent = m.at || "This machine";
    d.list.textContent = "";
    const row = (text, path, cls) => {
      const r = el("div", "fitem " + cls, text);
      r.dataset.path = path;
      r.addEventListener("click", () => {
        for (const x of d.list.children) x.classList.toggle("selected", x === r);
        d.selected = cls === "up" ? null : path;
        d.ok.disabled = !(d.selected || d.at);
      });
      r.addEventListener("dblclick", () => d.open(path));
      d.list.append(r);
    };
    if (m.up !== undefined) row("\u2191 ..", m.up, "up");
    for (const f of m.folders || []) row(f.slice(f.lastIndexOf("\\", f.length - 2) + 1) || f, f, "folder");
    d.ok.disabled = !d.at;
  }

  // ---- frames -------------------------------------------------------------------------------------------------
  function frame(p, m) {
    switch (m.t) {
      case "win": drawWindow(p, m); break;
      case "gone": forgetWindow(p, m.w); docs.delete(key(p, m.w)); break;
      case "doc": applyDocument(p, m); break;
      case "tray": tray(p, m); break;
      case "tray-gone": trayGone(p, m); break;
      case "menu": menu(p, m); break;
      case "msgbox": msgbox(p, m); break;
      case "folders": folders(p, m); break;
      case "clip": if (navigator.clipboard) navigator.clipboard.writeText(m.text).catch(() => {}); break;
      case "bye":
        for (const r of [...windows.values()]) if (r.p === p) forgetWindow(p, r.w);
        for (const k of [...docs.keys()]) if (docs.get(k).p === p) docs.delete(k);
        for (const r of [...icons.values()]) if (r.p === p) trayGone(p, { w: r.w, id: r.id });
        if (folderDlg && folderDlg.p === p) { folderDlg.box.remove(); folderDlg = null; }
        break;
    }
  }

  // The page's address holds the session's token: the WebSocket's first message shows it to the server.
  const token = new URLSearchParams(location.search).get("token") || "";

  function connect() {
    socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
    socket.addEventListener("open", () => { socket.send(JSON.stringify({ token })); });
    socket.addEventListener("message", (e) => {
      const v = JSON.parse(e.data);
      if (v.t === "hello") { $("status").className = "ok"; return; }
      frame(v.p, v.m);
    });
    socket.addEventListener("close", () => {
      $("status").className = "";
      $("status").textContent = "the machine's screen is not reachable; trying again\u2026";
      for (const r of [...windows.values()]) forgetWindow(r.p, r.w);
      docs.clear();
      for (const r of [...icons.values()]) trayGone(r.p, { w: r.w, id: r.id });
      setTimeout(connect, 1000);
    });
  }

  function tick() {
    const d = new Date();
    $("clock").textContent = String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0");
  }
  tick();
  setInterval(tick, 10000);
  connect();
})();
