qz.script_message_handler = function (m) { qz.broadcast_script_message(m + m); throw m; };
