print(Greeting(name: CommandLine.arguments.dropFirst().first ?? "world").text)
