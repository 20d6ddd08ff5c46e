<?php
// Test helpers: what the server received, and switches that make it misbehave on purpose.
declare(strict_types=1);

function decode_json_column(?string $s): mixed
{
    return $s === null ? null : json_decode($s, true);
}

function handle_inspect(string $what): void
{
    switch ($what) {
        case 'uploads':
            $sql = 'SELECT * FROM uploads' . (param('all') === '1' ? '' : ' WHERE seeded = 0') . ' ORDER BY id';
            $rows = query($sql)->fetchAll();
            send_json(array_map(fn($r) => [
                'id' => (int)$r['id'], 'tabla' => $r['tabla'], 'idx' => $r['idx'], 'tipo' => $r['tipo'],
                'filename' => $r['filename'], 'path' => $r['path'], 'size' => (int)$r['size'],
                'sha256' => $r['sha256'], 'fields' => decode_json_column($r['fields']),
                'file_part' => decode_json_column($r['file_part']), 'received_at' => (int)$r['received_at'],
                'seeded' => (bool)$r['seeded'],
            ], $rows));
            return;
        case 'requests':
        case 'postsave':
            $table = $what === 'requests' ? 'requests' : 'postsave_calls';
            $rows = query("SELECT * FROM {$table} ORDER BY id")->fetchAll();
            send_json(array_map(fn($r) => [
                'method' => $r['method'] ?? 'GET', 'path' => $r['path'], 'query' => $r['query'],
                'cookies' => decode_json_column($r['cookies']) ?: (object)[], 'user_agent' => $r['user_agent'],
                'at' => (float)$r['at'],
            ], $rows));
            return;
        case 'clear':
            if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
                throw new HttpError(405, 'Use POST.');
            }
            query('DELETE FROM requests');
            query('DELETE FROM postsave_calls');
            send_text('OK');
            return;
        default:
            throw new HttpError(404, 'Inspección desconocida: uploads, requests, postsave o clear.');
    }
}

/** GET shows the switches; a query (GET or POST) such as ?download=slow&upload=notok sets them. */
function handle_faults(): void
{
    $f = faults();
    foreach (FAULT_CHOICES as $name => $choices) {
        $v = param($name);
        if ($v === '') {
            continue;
        }
        if (!in_array($v, $choices, true)) {
            throw new HttpError(400, "Valor no válido para {$name}: " . implode(', ', $choices));
        }
        $f[$name] = $v;
    }
    if (param('rate') !== '') {
        if (!ctype_digit(param('rate'))) {
            throw new HttpError(400, 'rate es un número de bytes por segundo.');
        }
        $f['rate'] = max(256, (int)param('rate'));
    }
    save_faults($f);
    send_json($f);
}
