/*
 * Holds the two HTML pages a guest's phone can get from an upload link, as constant text compiled
 * into the program. Handler::Page answers a live token with the upload page and a dead one with
 * the expired page. The upload page carries its own styles and script, and the script posts the
 * photos one at a time, front then back, to the address it was opened from, where Handler::Upload
 * takes them. The form field names, the side values and the step in the reply are an agreement
 * between this text and that method, so a change to one needs the other.
 */
#include "modules/public/upload_page.hpp"

namespace dorvex::publicupload {

// The same text serves every link: nothing is filled in, because the script takes the token along
// by posting to window.location.pathname. It moves on by the step in the reply, looked for at the
// top level and then under data; with neither there, front leads to back and back to done. Moving
// to the back clears the picker, so the front photo cannot be sent again as the back. After a
// refusal or a network error the chosen photo is kept and the button enabled again, so the guest
// can resend without a new picture.
std::string_view UploadPage() {
  // The raw literal runs until its html delimiter closes it, so quotes and parentheses in the page
  // need no escaping. MAX in the script repeats Handler::kMaxUploadBytes, 5 * 1024 * 1024 =
  // 5242880 bytes, and turns away a larger file before anything is sent; change both together,
  // along with the texts that say 5 MB. The progress bar shows loaded over total, so 1 MB of 4 MB
  // gives 25%.
  static constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="robots" content="noindex">
<title>Upload NIC Photos</title>
<style>
  :root { --brand: #F3521C; --ink: #1f2933; --muted: #616e7c; --ok: #2f9e44; --bad: #c92a2a; }
  * { box-sizing: border-box; }
  body { margin: 0; font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
         background: #f5f6f8; color: var(--ink); }
  main { max-width: 480px; margin: 0 auto; padding: 20px 16px 40px; }
  h1 { font-size: 1.35rem; margin: 8px 0 4px; }
  .sub { color: var(--muted); margin: 0 0 18px; font-size: .95rem; }
  .card { background: #fff; border-radius: 14px; padding: 18px; box-shadow: 0 1px 4px rgba(0,0,0,.08); }
  .steps { display: flex; gap: 8px; margin-bottom: 14px; }
  .dot { flex: 1; height: 6px; border-radius: 3px; background: #dde1e6; }
  .dot.on { background: var(--brand); }
  h2 { font-size: 1.1rem; margin: 0 0 6px; }
  p.hint { color: var(--muted); margin: 0 0 14px; font-size: .95rem; }
  label.pick { display: block; border: 2px dashed #c3c9d0; border-radius: 12px; padding: 22px 12px;
               text-align: center; cursor: pointer; font-weight: 600; color: var(--brand); }
  label.pick input { display: none; }
  img.preview { display: none; width: 100%; margin-top: 12px; border-radius: 10px; border: 1px solid #dde1e6; }
  button { width: 100%; margin-top: 14px; padding: 14px; font-size: 1rem; font-weight: 600;
           border: 0; border-radius: 10px; background: var(--brand); color: #fff; }
  button:disabled { opacity: .5; }
  .bar { display: none; height: 8px; margin-top: 12px; border-radius: 4px; background: #eceff2; overflow: hidden; }
  .bar div { height: 100%; width: 0; background: var(--brand); transition: width .15s; }
  .msg { min-height: 1.4em; margin-top: 10px; font-size: .95rem; }
  .msg.bad { color: var(--bad); }
  .msg.ok { color: var(--ok); }
  .done { display: none; text-align: center; padding: 26px 8px; }
  .done .tick { width: 64px; height: 64px; margin: 0 auto 12px; border-radius: 50%; background: var(--ok);
                color: #fff; font-size: 38px; line-height: 64px; }
</style>
</head>
<body>
<main>
  <h1>Upload NIC Photos</h1>
  <p class="sub">Take clear photos of both sides of your identity card.</p>
  <div class="card">
    <section id="wizard">
      <div class="steps"><div class="dot on" id="dot1"></div><div class="dot" id="dot2"></div></div>
      <h2 id="title">Step 1 of 2: NIC Front</h2>
      <p class="hint" id="hint">Photograph the front of the card in good light, filling the frame.</p>
      <label class="pick" id="pick">
        <span id="pickText">Take photo</span>
        <input id="file" type="file" accept="image/jpeg,image/png" capture="environment">
      </label>
      <img class="preview" id="preview" alt="Selected photo">
      <div class="bar" id="bar"><div id="barFill"></div></div>
      <div class="msg" id="msg" role="status" aria-live="polite"></div>
      <button id="send" type="button" disabled>Upload</button>
    </section>
    <section class="done" id="done">
      <div class="tick">&#10003;</div>
      <h2>Both NIC photos uploaded!</h2>
      <p class="hint">Thank you. You can close this page now.</p>
    </section>
  </div>
</main>
<script>
(function () {
  var MAX = 5 * 1024 * 1024;
  var side = 'front';
  var chosen = null;
  var el = function (id) { return document.getElementById(id); };
  var file = el('file'), preview = el('preview'), send = el('send'), msg = el('msg');
  var bar = el('bar'), fill = el('barFill');

  function say(text, kind) { msg.textContent = text || ''; msg.className = 'msg' + (kind ? ' ' + kind : ''); }

  function reset() {
    chosen = null;
    file.value = '';
    preview.style.display = 'none';
    preview.removeAttribute('src');
    send.disabled = true;
    bar.style.display = 'none';
    fill.style.width = '0';
    el('pickText').textContent = 'Take photo';
  }

  function showBack() {
    side = 'back';
    el('title').textContent = 'Step 2 of 2: NIC Back';
    el('hint').textContent = 'Now photograph the back of the card.';
    el('dot2').className = 'dot on';
    reset();
  }

  function showDone() {
    el('wizard').style.display = 'none';
    el('done').style.display = 'block';
  }

  file.addEventListener('change', function () {
    var f = file.files && file.files[0];
    say('');
    if (!f) { reset(); return; }
    if (f.size > MAX) { reset(); say('File too large. Maximum 5 MB.', 'bad'); return; }
    chosen = f;
    preview.src = URL.createObjectURL(f);
    preview.style.display = 'block';
    el('pickText').textContent = 'Retake photo';
    send.disabled = false;
  });

  function errorText(body) {
    if (!body) return 'Upload failed.';
    if (body.error) return body.error;
    if (body.message) return body.message;
    if (body.errors && body.errors.length) return body.errors[0];
    return 'Upload failed.';
  }

  send.addEventListener('click', function () {
    if (!chosen) return;
    var form = new FormData();
    form.append('side', side);
    form.append('photo', chosen);
    var xhr = new XMLHttpRequest();
    xhr.open('POST', window.location.pathname);
    send.disabled = true;
    file.disabled = true;
    bar.style.display = 'block';
    fill.style.width = '0';
    say('Uploading…');
    xhr.upload.onprogress = function (e) {
      if (e.lengthComputable) fill.style.width = Math.round((e.loaded / e.total) * 100) + '%';
    };
    xhr.onload = function () {
      file.disabled = false;
      var body = null;
      try { body = JSON.parse(xhr.responseText); } catch (e) { body = null; }
      if (xhr.status >= 200 && xhr.status < 300) {
        fill.style.width = '100%';
        var step = body && (body.step || (body.data && body.data.step));
        if (!step) step = side === 'front' ? 'back' : 'done';
        if (step === 'done') { showDone(); return; }
        showBack();
        say((body && body.data && body.data.message) || 'Front photo saved.', 'ok');
        return;
      }
      send.disabled = false;
      bar.style.display = 'none';
      say(errorText(body), 'bad');
    };
    xhr.onerror = function () {
      file.disabled = false;
      send.disabled = false;
      bar.style.display = 'none';
      say('Upload failed.', 'bad');
    };
    xhr.send(form);
  });
})();
</script>
</body>
</html>
)html";
  // The view points at static storage, so it stays valid after the return.
  return kPage;
}

// Handler::Page sends this with status 410 when the token check fails as not found or invalid
// input without an SQL state. Other failures get a 500, so a guest is not sent for a new link
// because of a failure on the server. A link that dies while the upload page is open is reported
// by Handler::Upload as an error text, which the script shows in place.
std::string_view ExpiredPage() {
  static constexpr std::string_view kPage =
      "<html><body style=\"font-family:sans-serif;text-align:center;padding:40px\">"
      "<h2>Link expired or already used</h2>"
      "<p>Please request a new upload link from the front desk.</p></body></html>";
  return kPage;
}

}  // namespace dorvex::publicupload
