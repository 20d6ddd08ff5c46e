// Worklist page: calls Tervio Desktop on this computer the way the information system does (a script tag to
// 127.0.0.1:7140 with a JSONP callback) and lists what the desktop sent back.
'use strict';

(function () {
  const cfg = document.body.dataset;
  const agentBase = 'http://127.0.0.1:' + cfg.agentPort + '/';
  const ANSWER_WAIT_MS = 4000;
  let seq = 0;

  function setStatus(id, cls, text) {
    const el = document.getElementById(id);
    el.className = 'status ' + cls;
    el.textContent = text;
  }

  // Loads agentBase + command with the given parameters; onAnswer(true) when the callback ran in time.
  function callAgent(command, params, onAnswer) {
    const name = 'tervioRespuesta' + (++seq) + '_' + Date.now();
    const query = Object.keys(params).map((k) => k + '=' + encodeURIComponent(params[k]));
    query.push('callback=' + name);
    const script = document.createElement('script');
    let settled = false;
    function finish(ok) {
      if (settled) return;
      settled = true;
      delete window[name];
      script.remove();
      onAnswer(ok);
    }
    window[name] = () => finish(true);
    script.onerror = () => finish(false);
    script.onload = () => setTimeout(() => finish(false), 0); // loaded but the callback never ran
    setTimeout(() => finish(false), ANSWER_WAIT_MS);
    script.src = agentBase + command + '?' + query.join('&');
    document.head.appendChild(script);
  }

  function probe() {
    callAgent('init', {}, (ok) => {
      if (ok) setStatus('agent-status', 'ok', 'Tervio Desktop está activo en este equipo.');
      else setStatus('agent-status', 'error',
        'Tervio Desktop no responde en este equipo: no se podrá dictar ni abrir informes. ' +
        'Inícielo y recargue la página.');
    });
  }

  function command(button) {
    const kind = button.dataset.command; // "recorder" or "editor"
    const what = kind === 'recorder' ? 'la grabadora de dictados' : 'el editor de informes';
    const row = button.closest('[data-patient]');
    const patient = row ? row.querySelector('.name').textContent : '';
    setStatus('command-status', 'pending', 'Pidiendo a Tervio Desktop que abra ' + what + '…');
    const params = { server: cfg.server, sid: cfg.sid, id: button.dataset.id, tabla: cfg.tabla };
    callAgent(kind, params, (ok) => {
      if (ok) {
        setStatus('command-status', 'ok', 'Tervio Desktop respondió: abre ' + what + ' (' + patient + ', examen ' +
          button.dataset.id + ').');
        setStatus('agent-status', 'ok', 'Tervio Desktop está activo en este equipo.');
      } else {
        setStatus('command-status', 'error',
          'Tervio Desktop no responde: no se pudo abrir ' + what + '. Compruebe que el programa está iniciado.');
      }
    });
  }

  function formatSize(n) {
    return n >= 1024 ? (n / 1024).toFixed(1).replace('.', ',') + ' KB' : n + ' B';
  }

  function cell(tr, text) {
    const td = document.createElement('td');
    if (text instanceof Node) td.appendChild(text); else td.textContent = text;
    tr.appendChild(td);
    return td;
  }

  function showUploads(data) {
    const body = document.getElementById('uploads-body');
    const known = new Set(Array.from(body.children, (tr) => tr.dataset.upload));
    const fresh = data.uploads.filter((u) => !known.has(String(u.id)));
    if (data.uploads.length) {
      document.getElementById('uploads-empty').hidden = true;
      document.getElementById('uploads-table').hidden = false;
    }
    for (const u of fresh.reverse()) {
      const tr = document.createElement('tr');
      tr.dataset.upload = String(u.id);
      tr.className = 'upload ' + u.tipo.toLowerCase();
      cell(tr, new Date(u.received_at * 1000).toLocaleTimeString('es'));
      cell(tr, '#' + u.idx + (u.apellidos ? ' · ' + u.apellidos + ', ' + u.nombres : '') +
        (u.procedimiento ? ' · ' + u.procedimiento : ''));
      cell(tr, u.tipo === 'SND' ? 'Dictado' : u.tipo === 'RTF' ? 'Informe' : u.tipo);
      cell(tr, u.filename);
      cell(tr, formatSize(u.size));
      const href = '/api/files/' + u.id;
      if (u.tipo === 'SND') {
        const audio = document.createElement('audio');
        audio.controls = true;
        audio.preload = 'none';
        audio.src = href;
        cell(tr, audio);
      } else {
        const a = document.createElement('a');
        a.href = href + '?download=1';
        a.textContent = 'Descargar';
        cell(tr, a);
      }
      body.insertBefore(tr, body.firstChild);
    }
    for (const [idx, kinds] of Object.entries(data.stored)) {
      const badges = document.getElementById('badges-' + idx);
      if (!badges) continue;
      const want = (kinds.includes('RTF') ? 'R' : '') + (kinds.includes('SND') ? 'S' : '');
      if (badges.dataset.kinds === want) continue;
      badges.dataset.kinds = want;
      badges.textContent = '';
      for (const [kind, cls, label] of [['RTF', 'rtf', 'Informe guardado'], ['SND', 'snd', 'Dictado guardado']]) {
        if (!kinds.includes(kind)) continue;
        const b = document.createElement('span');
        b.className = 'badge ' + cls;
        b.textContent = label;
        badges.appendChild(b);
      }
    }
  }

  function pollUploads() {
    fetch('/api/uploads', { cache: 'no-store' })
      .then((r) => (r.ok ? r.json() : null))
      .then((data) => { if (data) showUploads(data); })
      .catch(() => {})
      .finally(() => setTimeout(pollUploads, 3000));
  }

  document.querySelectorAll('button[data-command]').forEach((b) => b.addEventListener('click', () => command(b)));
  probe();
  pollUploads();
})();
