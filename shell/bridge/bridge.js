// Document-start script of the Corvina shell: the page globals of the script bridge.
// The shell injects it into every frame before any page script runs; outside the app origin
// it does nothing at all, so other sites never see the bridge.
(function () {
  'use strict';

  var APP_ORIGIN = 'app://localhost';
  // Must match the script message handler name registered in bridge.cpp.
  var HANDLER = 'corvinaBridge';

  // Exact comparison: "app://localhost.evil" or "app://localhost:1" are other origins.
  if (window.location.protocol + '//' + window.location.host !== APP_ORIGIN) {
    return;
  }

  function define(name, value) {
    Object.defineProperty(window, name, { value: value, writable: false, configurable: false });
  }

  function hasOwn(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }

  // 1. The post function and the IPC entry point.
  define('__SHELL_POST_MESSAGE__', function (message) {
    window.webkit.messageHandlers[HANDLER].postMessage(JSON.stringify(message));
  });

  define(
    '__SHELL_IPC__',
    Object.freeze(function (message) {
      window.__SHELL_POST_MESSAGE__(message);
    }),
  );

  // 2. __SHELL__ and its callback registry. Ids come from the cryptographic random source so
  // that a page script cannot guess which window property answers which call.
  if (!('__SHELL__' in window)) {
    define('__SHELL__', {});
  }

  function drawId() {
    var id;
    do {
      id = window.crypto.getRandomValues(new Uint32Array(1))[0];
    } while (hasOwn(window, '_' + id));
    return id;
  }

  function transformCallback(callback, once) {
    var id = drawId();
    var property = '_' + id;
    Object.defineProperty(window, property, {
      value: function (result) {
        if (once) {
          delete window[property];
        }
        return callback ? callback(result) : undefined;
      },
      writable: false,
      configurable: true,
    });
    return id;
  }

  window.__SHELL__.transformCallback = transformCallback;

  // 3. The promise-returning call path. Posts wait for __SHELL_IPC__ if it is not there yet.
  var queue = [];
  var flushTimer = null;

  function flushQueue() {
    if (typeof window.__SHELL_IPC__ !== 'function') {
      return;
    }
    clearInterval(flushTimer);
    flushTimer = null;
    var pending = queue;
    queue = [];
    pending.forEach(function (message) {
      window.__SHELL_IPC__(message);
    });
  }

  function post(message) {
    if (typeof window.__SHELL_IPC__ === 'function') {
      window.__SHELL_IPC__(message);
      return;
    }
    queue.push(message);
    if (flushTimer === null) {
      flushTimer = setInterval(flushQueue, 50);
    }
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var message;
      if (typeof cmd === 'string') {
        message = Object.assign({}, args === undefined ? {} : args, { cmd: cmd });
      } else if (typeof cmd === 'object' && cmd !== null) {
        message = Object.assign({}, cmd);
      } else {
        // Checked before any callback is registered, so nothing is posted and nothing leaks.
        reject(new Error('Invalid argument type.'));
        return;
      }
      var callback = transformCallback(function (result) {
        resolve(result);
        delete window['_' + error];
      }, true);
      var error = transformCallback(function (failure) {
        reject(failure);
        delete window['_' + callback];
      }, true);
      message.callback = callback;
      message.error = error;
      post(message);
    });
  }

  define('__SHELL_INVOKE__', invoke);

  function callModule(module, message) {
    return invoke('shell', { __shellModule: module, message: message });
  }

  // 4. Web links meant for a new window open in the desktop's browser instead.
  function onClick(event) {
    var element = event.target;
    while (element && !(element.tagName && element.tagName.toLowerCase() === 'a')) {
      element = element.parentElement;
    }
    if (!element) {
      return;
    }
    var href = element.href;
    if (typeof href === 'string' && href.indexOf('http') === 0 && element.target === '_blank') {
      event.preventDefault();
      callModule('Shell', { cmd: 'open', path: href }).catch(function (failure) {
        console.warn('[corvina] could not open ' + href + ': ' + failure);
      });
    }
  }

  function listenForLinks() {
    document.body.addEventListener('click', onClick);
  }

  if (document.readyState === 'interactive' || document.readyState === 'complete') {
    listenForLinks();
  } else {
    window.addEventListener('DOMContentLoaded', listenForLinks, { once: true });
  }

  // 5. The shell has no dialog module and refuses notifications: alert shows nothing,
  // confirm rejects and no notification is shown.
  window.alert = function (text) {
    callModule('Dialog', { cmd: 'messageDialog', message: String(text) }).catch(function () {});
  };

  window.confirm = function (text) {
    return callModule('Dialog', { cmd: 'confirmDialog', message: String(text) });
  };

  function ShellNotification(title, options) {
    callModule('Notification', {
      cmd: 'notification',
      options: Object.assign({}, options, { title: String(title) }),
    }).catch(function () {});
  }
  ShellNotification.permission = 'denied';
  ShellNotification.requestPermission = function () {
    return callModule('Notification', { cmd: 'requestPermission' });
  };
  window.Notification = ShellNotification;

  // 6. Tell the host that a document of the app origin has loaded.
  function notifyLoaded() {
    invoke('__initialized', { url: window.location.href });
  }

  if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[HANDLER]) {
    notifyLoaded();
  } else {
    window.addEventListener('DOMContentLoaded', notifyLoaded, { once: true });
  }
})();
