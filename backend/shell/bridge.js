// The page side of the bridge, run before the page's own scripts. It gives the page
//   window.backend.App.<Operation>(...args)  -> Promise (null for no result; rejects with an Error
//                                               whose message is the backend's error text)
//   window.shell.on(name, callback)          -> subscribes for every occurrence of an event
//   window.shell.minimise(), window.shell.toggleMaximise()
// and the CSS property --window-drag (drag / none). Each call is one JSON message {id, op, args}
// answered by {id, result} or {id, error}; the transport below carries the messages.
(() => {
  'use strict';
  if (window.backend && window.shell) {
    return;
  }

  // A transport has call(text) -> Promise<answer text> and window(command) for the window
  // commands, and delivers events by calling deliver(name, items).
  function webkitTransport() {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.morvenhalt) {
      return null;
    }
    const calls = handlers.morvenhalt;
    const windowCommands = handlers.morvenhaltWindow;
    return {
      call: (text) => calls.postMessage(text),
      window: (command) => {
        if (windowCommands) {
          windowCommands.postMessage(command);
        }
      },
    };
  }

  const transport = webkitTransport();
  if (!transport) {
    return;
  }

  let nextId = 1;
  function call(op, args) {
    const id = nextId++;
    let message;
    try {
      message = JSON.stringify({ id, op, args });
    } catch (error) {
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
    }),
    enumerable: true,
  });
  // The host delivers events here.
  Object.defineProperty(window, '__morvenhaltDeliver', { value: deliver });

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
  window.addEventListener('mouseup', () => {
    pressed = null;
  }, true);
})();
