console.log("dorvex placeholder");
