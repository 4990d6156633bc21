import XCTest
@testable import Greeter

final class GreeterTests: XCTestCase {
    func testGreetsByName() {
        XCTAssertEqual(Greeting(name: "Kim").text, "Hello, Kim!")
    }

    func testGreetsTheWorldByDefault() {
        XCTAssertEqual(Greeting(name: "world").text, "Hello, world!")
    }

    private func helper() {}
}
