qz.tic_handler = function (s) { qz.move_statue(0, s, 1, 2, 0); qz.color_billboard(0, 1, 0, 0, 1); };
var b = qz.add_billboard(1, 1, 1, 1, 1, "x.png");
