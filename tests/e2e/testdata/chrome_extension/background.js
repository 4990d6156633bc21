// Sends one message to the Korvane bridge, then reports what came back (the answer, or the
// browser's own error) as a second message, which the test finds in the bridge's request file.
const host = "com.velmora.korvane.marrowly";
chrome.runtime.sendNativeMessage(host, {probe: "echo-me"}, (response) => {
  const outcome = chrome.runtime.lastError ? {lastError: chrome.runtime.lastError.message} : response;
  chrome.runtime.sendNativeMessage(host, {result: outcome}, () => void chrome.runtime.lastError);
});
