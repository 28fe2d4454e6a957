/*
 * Holds the JavaScript that gives a page window.dravoBridge. Its call function posts the method
 * number and argument text to the native message handler and returns a promise for the reply's
 * JSON text. Its on and off functions edit callback lists kept by event name, and native code runs
 * window.__dravoBridgeEmit to deliver an event to them. Without the WebKit handler, or when
 * dravoBridge already exists, the script changes nothing.
 */
#pragma once
// Page side of the bridge, injected into every page of the application's own origin
// before the page's scripts run.
namespace dravo::platform {

// Must match the messageHandlers property that the script below reads.
inline constexpr const char* kBridgeMessageHandler = "dravo";

// emit walks a copy of the list, so a callback may unsubscribe during delivery without making the
// loop skip its neighbour.
inline constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.dravoBridge) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dravo;
  if (!handler) return;
  var listeners = Object.create(null);
  function toError(e) {
    if (e instanceof Error) return e;
    if (e && typeof e.message === 'string') return new Error(e.message);
    return new Error(String(e));
  }
  function call(methodId, argsJson) {
    var args = typeof argsJson === 'string' ? argsJson : JSON.stringify(argsJson === undefined ? [] : argsJson);
    var msg = { m: Number(methodId), a: args };
    try {
      return Promise.resolve(handler.postMessage(msg)).then(function (r) {
        return typeof r === 'string' ? r : JSON.stringify(r === undefined ? null : r);
      }, function (e) { throw toError(e); });
    } catch (e) {
      return Promise.reject(toError(e));
    }
  }
  function on(name, callback) {
    if (typeof callback !== 'function') return function () {};
    var key = String(name);
    (listeners[key] = listeners[key] || []).push(callback);
    return function off() {
      var list = listeners[key] || [];
      var i = list.indexOf(callback);
      if (i >= 0) list.splice(i, 1);
    };
  }
  function off(name, callback) {
    var key = String(name);
    if (callback === undefined) { delete listeners[key]; return; }
    var list = listeners[key] || [];
    var i = list.indexOf(callback);
    if (i >= 0) list.splice(i, 1);
  }
  // Listeners receive the JSON text of the event's data.
  function emit(name, dataJson) {
    var list = (listeners[String(name)] || []).slice();
    for (var i = 0; i < list.length; i++) {
      try { list[i](dataJson); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, '__dravoBridgeEmit', { value: emit });
  Object.defineProperty(window, 'dravoBridge', {
    value: Object.freeze({ call: call, on: on, off: off, platform: 'linux' }),
    enumerable: true
  });
})();)JS";

}  // namespace dravo::platform
