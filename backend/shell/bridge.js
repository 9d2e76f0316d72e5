// The page side of the bridge, run before the page's own scripts. It gives the page
//   window.backend.App.<Operation>(...args)  -> Promise (null for no result; rejects with an Error
//                                               whose message is the backend's error text)
//   window.shell.on(name, callback)          -> subscribes for every occurrence of an event
//   window.shell.minimise(), window.shell.toggleMaximise()
//   window.shell.mode ("window" | "browser"), window.shell.platform ("linux" | "windows"),
//   window.shell.resumed (true in a view built again after the hidden window let its view go)
//   window.shell.setDialogOpen(open)         -> tells the host whether a dialog of the page is open
// and the CSS property --window-drag (drag / none). Each call is one JSON message {id, op, args}
// answered by {id, result} or {id, error}; the transport below carries the messages.
(() => {
  'use strict';
  if (window.backend && window.shell) {
    return;
  }

  // A transport has call(text) -> Promise<answer text> and window(command) for the window
  // commands, says what the host is in info {mode, platform, resumed}, and delivers events by
  // calling deliver(name, items); one that receives events itself has start(deliver), called once
  // the page side is in place. window('dialog-open' | 'dialog-closed') tells the host about the
  // page's dialogs.
  function webkitTransport() {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.morvenhalt) {
      return null;
    }
    // Put just before this script by the window host; the page has no use for it.
    const host = window.__morvenhaltWindow || {};
    delete window.__morvenhaltWindow;
    const calls = handlers.morvenhalt;
    const windowCommands = handlers.morvenhaltWindow;
    return {
      info: { mode: 'window', platform: 'linux', resumed: host.resumed === true },
      call: (text) => calls.postMessage(text),
      window: (command) => {
        if (windowCommands) {
          windowCommands.postMessage(command);
        }
      },
    };
  }

  // Browser mode: the host's server loads this script with data-transport="http". Calls are
  // POSTs, events come over one Server-Sent Events stream, and the window commands do nothing:
  // a browser tab is not ours to move, minimise or maximise.
  function httpTransport() {
    const script = document.currentScript;
    if (!script || script.dataset.transport !== 'http') {
      return null;
    }
    forgetKeyInAddress();
    const post = (path, body) =>
      fetch(path, {
        method: 'POST',
        body,
        headers: { 'Content-Type': 'application/json' },
        credentials: 'same-origin',
        cache: 'no-store',
      });
    return {
      call: (text) =>
        post('/.morvenhalt/call', text).then((response) => {
          if (!response.ok) {
            throw new Error('the program refused the call (HTTP ' + response.status + ')');
          }
          return response.text();
        }),
      window: () => {},
      start(deliver) {
        const questions = new Map();
        const events = new EventSource('/.morvenhalt/events');
        events.onmessage = (message) => {
          let data;
          try {
            data = JSON.parse(message.data);
          } catch {
            return;
          }
          if (data.event !== undefined) {
            deliver(data.event, data.items);
          } else if (data.question) {
            askInPage(data.question, questions, (answer) =>
              post('/.morvenhalt/answer', JSON.stringify({ id: data.question.id, answer })),
            );
          } else if (data.settled !== undefined) {
            const dialog = questions.get(data.settled);
            questions.delete(data.settled);
            if (dialog) {
              dialog.remove();
            }
          }
        };
      },
    };
  }

  // The printed address carries the run's key, which the server has traded for a cookie by now;
  // it stays out of the address bar, the history and bookmarks.
  function forgetKeyInAddress() {
    try {
      const address = new URL(window.location.href);
      if (address.searchParams.has('key')) {
        address.searchParams.delete('key');
        const rest = address.pathname + address.search + address.hash;
        window.history.replaceState(window.history.state, '', rest);
      }
    } catch (error) {
      console.error(error);
    }
  }

  // The program's Yes/No question as a modal dialog over the page, in a shadow root so the
  // page's styles and ours stay apart. Yes has the focus; Escape does not dismiss it, as a
  // Yes/No box has no third answer.
  function askInPage(question, questions, reply) {
    if (questions.has(question.id)) {
      return;
    }
    if (!document.body) {
      document.addEventListener('DOMContentLoaded', () => askInPage(question, questions, reply));
      return;
    }
    const dialog = document.createElement('dialog');
    dialog.className = 'morvenhalt-question';
    dialog.style.cssText = 'padding:0;border:none;background:transparent;';
    const host = document.createElement('div');
    const root = host.attachShadow({ mode: 'open' });
    root.innerHTML =
      '<style>' +
      '.box{font:14px system-ui,sans-serif;background:#1f2937;color:#f3f4f6;padding:20px 24px;' +
      'border-radius:8px;min-width:320px;max-width:480px;box-shadow:0 8px 32px #0008}' +
      'h2{font-size:16px;margin:0 0 12px}p{margin:0 0 20px;line-height:1.4}' +
      '.buttons{display:flex;gap:8px;justify-content:flex-end}' +
      'button{font:inherit;padding:6px 18px;border-radius:6px;border:1px solid #4b5563;' +
      'background:#374151;color:inherit;cursor:pointer}button.yes{background:#3b82f6;border-color:#3b82f6}' +
      '</style><div class="box" role="alertdialog" aria-labelledby="title" aria-describedby="text">' +
      '<h2 id="title"></h2><p id="text"></p><div class="buttons">' +
      '<button class="yes" value="yes">Да</button><button class="no" value="no">Нет</button>' +
      '</div></div>';
    root.getElementById('title').textContent = question.title;
    root.getElementById('text').textContent = question.message;
    for (const button of root.querySelectorAll('button')) {
      button.addEventListener('click', () => {
        questions.delete(question.id);
        dialog.remove();
        reply(button.value);
      });
    }
    dialog.addEventListener('cancel', (event) => event.preventDefault());
    dialog.append(host);
    document.body.append(dialog);
    questions.set(question.id, dialog);
    dialog.showModal();
    root.querySelector('button.yes').focus();
  }

  const windowTransport = webkitTransport();
  const transport = windowTransport || httpTransport();
  if (!transport) {
    return;
  }
  // A transport that says nothing of itself is known by its kind.
  const info = transport.info || { mode: windowTransport ? 'window' : 'browser' };

  let nextId = 1;
  function call(op, args) {
    const id = nextId++;
    let message;
    try {
      message = JSON.stringify({ id, op, args });
    } catch {
      return Promise.reject(new Error(op + ': the arguments cannot be sent as JSON'));
    }
    return Promise.resolve(transport.call(message)).then((text) => {
      const answer = JSON.parse(text);
      if (answer.error !== undefined) {
        throw new Error(answer.error);
      }
      return answer.result === undefined ? null : answer.result;
    });
  }

  // A Proxy, so every operation name the backend has is reachable without a list here; the
  // backend rejects names it does not know. "then" must be absent, or await takes the object for
  // a promise.
  const app = new Proxy(Object.create(null), {
    get(_target, name) {
      if (typeof name !== 'string' || name === 'then') {
        return undefined;
      }
      return (...args) => call(name, args);
    },
  });

  let dialogOpen = false;
  const listeners = new Map();
  function deliver(name, items) {
    const callbacks = listeners.get(name);
    if (!callbacks) {
      return;
    }
    for (const callback of [...callbacks]) {
      try {
        callback(...items);
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, 'backend', {
    value: Object.freeze({ App: app }),
    enumerable: true,
  });
  Object.defineProperty(window, 'shell', {
    value: Object.freeze({
      on(name, callback) {
        if (typeof callback !== 'function') {
          throw new TypeError('shell.on needs a function');
        }
        if (!listeners.has(name)) {
          listeners.set(name, []);
        }
        listeners.get(name).push(callback);
      },
      minimise: () => transport.window('minimise'),
      toggleMaximise: () => transport.window('toggle-maximise'),
      mode: info.mode === 'browser' ? 'browser' : 'window',
      platform: info.platform === 'linux' ? 'linux' : 'windows',
      resumed: info.resumed === true,
      // Only a change is sent: the page may say the same twice.
      setDialogOpen(open) {
        const now = open === true;
        if (now !== dialogOpen) {
          dialogOpen = now;
          transport.window(now ? 'dialog-open' : 'dialog-closed');
        }
      },
    }),
    enumerable: true,
  });
  // The host delivers events here.
  Object.defineProperty(window, '__morvenhaltDeliver', { value: deliver });
  if (transport.start) {
    transport.start(deliver);
  }

  // --window-drag: the property inherits, so the pressed element's computed value is that of its
  // nearest marked ancestor, and "none" inside a "drag" area exempts it. The drag starts once the
  // pointer moves with the button held, so clicks and double clicks still reach the page.
  let pressed = null;
  function dragValue(element) {
    if (!(element instanceof Element)) {
      return '';
    }
    return getComputedStyle(element).getPropertyValue('--window-drag').trim();
  }
  window.addEventListener(
    'mousedown',
    (event) => {
      pressed =
        event.button === 0 && dragValue(event.target) === 'drag'
          ? { x: event.screenX, y: event.screenY }
          : null;
    },
    true,
  );
  window.addEventListener(
    'mousemove',
    (event) => {
      if (!pressed) {
        return;
      }
      if ((event.buttons & 1) === 0) {
        pressed = null;
        return;
      }
      if (Math.abs(event.screenX - pressed.x) + Math.abs(event.screenY - pressed.y) >= 3) {
        pressed = null;
        transport.window('drag');
      }
    },
    true,
  );
  window.addEventListener(
    'mouseup',
    () => {
      pressed = null;
    },
    true,
  );
})();
