// The forecast operations keep their own names in the page's code. embind reads the names it
// binds as Latin-1, so they are bound under ASCII names (core_bindings.cpp) and take their own
// names here, when the bindings exist and before the page's code runs.
addOnPostRun(function () {
  Module['取下期预测'] = Module['nextForecast'];
  Module['验证预测'] = Module['checkForecast'];
  delete Module['nextForecast'];
  delete Module['checkForecast'];
});
